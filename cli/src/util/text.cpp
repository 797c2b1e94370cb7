/*
 * Trims, cuts, repairs and joins byte strings, using ICU's U8_NEXT where whole UTF-8 characters
 * must be decoded. The functions that return a string_view point into the caller's bytes, so those
 * must outlive the result; the ones that return a string build a new one.
 */
#include "cli/src/util/text.hpp"

#include <algorithm>
#include <cstdint>

#include <unicode/utf8.h>

#include "cli/src/util/unicode_data.hpp"

namespace corvane::util {

// `at` must be below text.size(), since U8_NEXT reads that byte unchecked. Ill-formed bytes make c
// negative, yet `next` still advances, so loops stepping by it end.
bool unicode_space_at(std::string_view text, std::size_t at, std::size_t& next) {
  auto i = static_cast<std::int32_t>(at);
  UChar32 c = 0;
  U8_NEXT(text.data(), i, static_cast<std::int32_t>(text.size()), c);
  next = static_cast<std::size_t>(i);
  return c >= 0 && unicode::is_white_space(c);
}

std::string_view trim(std::string_view text, std::string_view space) {
  const auto begin = text.find_first_not_of(space);
  if (begin == std::string_view::npos) return {};
  return text.substr(begin, text.find_last_not_of(space) - begin + 1);
}

std::string_view trim_unicode(std::string_view text) {
  std::size_t begin = 0;
  for (std::size_t next = 0; begin < text.size() && unicode_space_at(text, begin, next);) begin = next;
  std::size_t end = begin;
  // `end` moves past each character that is not space, so inner spaces stay and trailing ones
  // drop: "a b " ends at 3. Text of nothing but space skips this loop and gives an empty view.
  for (std::size_t i = begin, next = 0; i < text.size(); i = next)
    if (!unicode_space_at(text, i, next)) end = next;
  return text.substr(begin, end - begin);
}

std::string valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto length = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < length;) {
    const std::int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(text.data(), i, length, c);
    if (c < 0) out.append("\xEF\xBF\xBD");
    else out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
  }
  return out;
}

std::string_view first_characters(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t seen = 0; at < text.size(); ++at) {
    const auto byte = static_cast<unsigned char>(text[at]);
    // Only bytes that start a character are counted, and the loop stops at the first one beyond
    // `count`, so the last character kept is whole. For "éa" and a count of 1 it passes both bytes
    // of "é" and stops at 2.
    if ((byte & 0xC0) != 0x80 && seen++ == count) break;
  }
  return text.substr(0, at);
}

std::string_view first_line(std::string_view text) { return text.substr(0, text.find('\n')); }

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

std::string splice(std::string_view text, std::string_view mark, std::string_view value) {
  std::string out(text);
  // The search resumes after the inserted value, so a mark inside it is not replaced again: "a" to
  // "aa" turns "ab" into "aab" and stops.
  for (auto at = out.find(mark); at != std::string::npos; at = out.find(mark, at + value.size()))
    out.replace(at, mark.size(), value);
  return out;
}

std::string join(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += separator;
    out += items[i];
  }
  return out;
}

}  // namespace corvane::util
