// The command-line program's ICU entry points: the library is loaded at the
// first call. The names carry ICU's version suffix, as its headers rename
// them.

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "cli/src/util/unicode_data.hpp"

namespace corvane::util::unicode {

namespace {

#define CORVANE_TEXT(name) #name
#define CORVANE_SYMBOL(name) CORVANE_TEXT(name)

[[noreturn]] void unavailable(const std::string& what) {
  std::fprintf(stderr, "corvane: the Unicode data for a non-ASCII namespace is unavailable: %s\n", what.c_str());
  std::exit(1);
}

template <class F>
void bind(void* library, const std::string& library_name, const char* name, F& slot) {
  void* found = ::dlsym(library, name);
  if (!found) unavailable(fmt::format("{} has no {}", library_name, name));
  slot = reinterpret_cast<F>(found);
}

Functions load() {
  const std::string name = fmt::format("libicuuc.so.{}", U_ICU_VERSION_MAJOR_NUM);
  void* library = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) unavailable(::dlerror());
  Functions loaded{};
  bind(library, name, CORVANE_SYMBOL(u_hasBinaryProperty), loaded.has_binary_property);
  bind(library, name, CORVANE_SYMBOL(u_charType), loaded.char_type);
  bind(library, name, CORVANE_SYMBOL(u_strFromUTF8WithSub), loaded.from_utf8);
  bind(library, name, CORVANE_SYMBOL(u_strToLower), loaded.to_lower);
  bind(library, name, CORVANE_SYMBOL(u_strToUTF8), loaded.to_utf8);
  return loaded;
}

}  // namespace

const Functions& functions() {
  static const Functions loaded = load();
  return loaded;
}

}  // namespace corvane::util::unicode
