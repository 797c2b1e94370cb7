/*
 * Reads environment variables and turns them into switches and lists. The flag functions build on
 * get and differ in the words they accept, whether case counts and what unset or empty means.
 */
#include "cli/src/util/env.hpp"

#include <cstdlib>

#include "cli/src/util/text.hpp"

namespace corvane::env {
namespace {

using util::ascii_iequals;
using util::trim;

bool is_false_word(std::string_view v) {
  return ascii_iequals(v, "false") || ascii_iequals(v, "no") || v == "0";
}

}  // namespace

std::optional<std::string> get(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  // Copied, because a later setenv or putenv may invalidate the pointer getenv returned.
  return std::string(v);
}

std::optional<std::string> get_non_empty(const char* name) {
  auto v = get(name);
  if (!v || v->empty()) return std::nullopt;
  return v;
}

bool flag_exact(const char* name) {
  auto v = get(name);
  return v && (*v == "1" || *v == "true");
}

bool flag_yes(const char* name) {
  auto v = get(name);
  return v && (*v == "1" || *v == "true" || *v == "yes");
}

bool flag_not_false(const char* name, bool unset) {
  auto v = get(name);
  if (!v) return unset;
  // Set but empty counts as false here, unlike in flag_set_not_false, where only the false words
  // do.
  return !(v->empty() || is_false_word(*v));
}

bool present(const char* name) { return std::getenv(name) != nullptr; }

bool flag_true_ci(const char* name, bool unset) {
  auto v = get(name);
  if (!v) return unset;
  return *v == "1" || ascii_iequals(*v, "true");
}

bool flag_set_not_false(const char* name) {
  auto v = get(name);
  return v && !is_false_word(*v);
}

std::vector<std::string> split_list(std::string_view value, bool newlines) {
  std::vector<std::string> items;
  size_t start = 0;
  // Runs one step past the last character, so that the end acts as a separator and the last item
  // is kept: "a, ,b" gives "a" and "b".
  for (size_t i = 0; i <= value.size(); ++i) {
    bool sep = i == value.size() || value[i] == ',' || (newlines && value[i] == '\n');
    if (!sep) continue;
    auto item = trim(value.substr(start, i - start));
    if (!item.empty()) items.emplace_back(item);
    start = i + 1;
  }
  return items;
}

bool debug() { return present("CORVANE_DEBUG"); }

}  // namespace corvane::env
