#include "cli/src/native/browser/tab_ref.hpp"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "cli/src/util/text.hpp"

namespace corvane::browser {
namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_hex_digit(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
using util::trim;

bool all_digits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, is_ascii_digit);
}

}  // namespace

std::string format_tab_id(std::uint32_t number) { return fmt::format("t{}", number); }

bool is_valid_label(std::string_view text) {
  if (text.empty() || !is_ascii_letter(text.front())) return false;
  return std::ranges::all_of(text, [](char c) { return is_ascii_letter(c) || is_ascii_digit(c) || c == '-' || c == '_'; });
}

bool looks_like_target_id(std::string_view text) {
  return text.size() >= 16 && std::ranges::all_of(text, is_hex_digit);
}

std::string invalid_label_message(std::string_view label) {
  return fmt::format(
      "Invalid tab label `{}`; labels must start with a letter and contain only letters, digits, `-`, and `_`",
      label);
}

Result<TabRef> TabRef::parse(std::string_view input) {
  const std::string_view text = trim(input);
  if (text.empty()) return fail("Empty tab reference; expected `t<N>` (e.g. `t2`) or a label");

  if ((text.front() == 't' || text.front() == 'T') && all_digits(text.substr(1))) {
    const std::string_view digits = text.substr(1);
    std::uint32_t number = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (ec == std::errc::result_out_of_range) {
      return fail(fmt::format("Tab id `{}` out of range; ids are incrementing positive integers", text));
    }
    if (number == 0) return fail(fmt::format("Tab id `{}` is invalid; tab ids start at t1", text));
    return TabRef{TabId{number}};
  }
  if (looks_like_target_id(text) && !is_valid_label(text)) return TabRef{TargetId{std::string(text)}};
  if (all_digits(text)) {
    return fail(fmt::format(
        "Expected a tab id like `t{}` or a label; positional integers are not accepted (run `corvane tab` to "
        "list stable tab ids)",
        text));
  }
  if (is_valid_label(text)) return TabRef{Label{std::string(text)}};
  return fail(invalid_label_message(text));
}

}  // namespace corvane::browser
