// The tab binding file and the side files' names. The first byte picks the
// reader: the binding read from its file (0), the paths a session and
// namespace name give, which must stay in the socket directory (1-3), or the
// binding text (4-7), modulo 8.

#include <cstdint>
#include <fstream>

#include "cli/src/connection/socket_dir.hpp"
#include "cli/src/native/tab_binding/binding_file.hpp"
#include "tests/fuzz/fuzz_support.hpp"

using namespace corvane;
namespace fs = std::filesystem;

namespace {

void binding_text(std::string_view text) {
  auto binding = tab_binding::parse_binding(text);
  if (!binding) return;
  auto again = tab_binding::parse_binding(tab_binding::binding_text(*binding));
  fuzz::expect(again.has_value() && *again == *binding, "a written binding does not read back");
}

void binding_file(std::string_view text) {
  auto path = tab_binding::binding_path_for_namespace("fuzz", std::nullopt);
  fuzz::expect(path.has_value(), "no binding path for a plain session");
  std::ofstream(*path, std::ios::binary | std::ios::trunc) << text;
  auto loaded = tab_binding::load_for_namespace("fuzz", std::nullopt);
  if (loaded) fuzz::expect(loaded->has_value(), "an existing binding file reads as absent");
}

// The session name up to the first NUL, the namespace after it.
void names(std::string_view text) {
  std::size_t cut = text.find('\0');
  std::string_view session = text.substr(0, cut);
  std::optional<std::string_view> ns;
  if (cut != std::string_view::npos) ns = text.substr(cut + 1);
  const fs::path base = fuzz::scratch_dir() / "sockets";
  auto inside = [&](const Result<fs::path>& path, const fs::path& dir) {
    if (!path) return;
    fs::path normal = path->lexically_normal();
    auto relative = normal.lexically_relative(base);
    fuzz::expect(!relative.empty() && *relative.begin() != "..", "a side file outside the socket directory");
    fuzz::expect(normal.parent_path() == dir.lexically_normal(), "a side file outside its namespace's directory");
  };
  inside(tab_binding::binding_path_for_namespace(session, ns), connection::get_socket_dir_for_namespace(ns));
  for (const char* kind : {"engine", "provider", "extensions", "sock"})
    inside(connection::session_file(connection::get_socket_dir(), session, kind), base);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::scratch_dir();
  if (size == 0) return 0;
  std::string_view text = fuzz::text_of(data + 1, size - 1);
  // The file costs the most: one input in eight.
  switch (data[0] % 8) {
    case 0: binding_file(text); break;
    case 1: case 2: case 3: names(text); break;
    default: binding_text(text); break;
  }
  return 0;
}
