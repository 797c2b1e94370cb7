/*
 * Turns free text into a session name component and checks existing names, walking UTF-8 one code
 * point at a time through next_code_point. The sanitizer and the strict name check share one idea
 * of a letter or digit, while the file name check only looks at bytes and so accepts more, such as
 * spaces.
 */
#include "cli/src/validation/session_name.hpp"

#include <fmt/format.h>
#include <unicode/utf8.h>

#include "cli/src/util/unicode_data.hpp"
#include "cli/src/validation/text_case.hpp"

namespace corvane::validation {
namespace {

constexpr UChar32 kInvalid = -1;

// Decodes the code point at `i` and advances past it; ill-formed bytes give kInvalid.
UChar32 next_code_point(std::string_view text, size_t& i) {
  UChar32 c;
  // U8_NEXT needs a 32-bit index. It moves at least one byte forward even on ill-formed input, so
  // the loops built on it end; `i` must be below the text's size.
  int32_t at = int32_t(i);
  U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), at, int32_t(text.size()), c);
  i = size_t(at);
  return c < 0 ? kInvalid : c;
}

// Alphabetic or numeric in the Unicode sense.
bool is_alphanumeric(UChar32 c) {
  // ASCII is answered here, so ICU is called only for other characters.
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  return util::unicode::is_alphanumeric(c);
}

}  // namespace

std::string sanitize_session_component(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool last_was_separator = false;
  auto write_separator = [&](char sep) {
    // A separator is dropped at the start and after another one, so the first of a run wins: "a_
    // b" becomes "a_b".
    if (out.empty() || last_was_separator) return;
    out.push_back(sep);
    last_was_separator = true;
  };
  for (size_t i = 0; i < text.size();) {
    size_t start = i;
    UChar32 c = next_code_point(text, i);
    if (c != kInvalid && is_alphanumeric(c)) {
      out += lower_case(text.substr(start, i - start));
      last_was_separator = false;
    } else if (c == '-' || c == '_') {
      write_separator(char(c));
    } else {
      // Ill-formed bytes end up here as well and count as a separator.
      write_separator('-');
    }
  }
  while (!out.empty() && (out.back() == '-' || out.back() == '_')) out.pop_back();
  // Text without a letter or digit gives an empty string, which callers must be ready for.
  return out;
}

bool is_valid_session_name(std::string_view name) {
  if (name.empty()) return false;
  for (size_t i = 0; i < name.size();) {
    UChar32 c = next_code_point(name, i);
    if (c == kInvalid) return false;
    if (c != '-' && c != '_' && !is_alphanumeric(c)) return false;
  }
  return true;
}

bool is_safe_file_name_part(std::string_view name) {
  constexpr size_t kMaxBytes = 200;
  if (name.empty() || name == "." || name == ".." || name.size() > kMaxBytes) return false;
  // The explicit length of 3 keeps the NUL in the set; without it the literal would end before it.
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

std::string unsafe_session_name_error(std::string_view name) {
  return fmt::format(
      "Invalid session name '{}'. A session name must not be empty, \".\" or \"..\", hold \"/\", \"\\\" or NUL, "
      "or be longer than 200 bytes.",
      name);
}

bool is_valid_utf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    if (next_code_point(text, i) == kInvalid) return false;
  }
  return true;
}

std::string session_name_error(std::string_view name) {
  return fmt::format(
      "Invalid session name '{}'. Only alphanumeric characters, hyphens, and underscores are allowed.",
      name);
}

}  // namespace corvane::validation
