#pragma once
// Byte-string helpers: trimming by a set of white-space bytes, Unicode white
// space, ASCII case folding, joining.

#include <string>
#include <string_view>
#include <vector>

namespace corvane::util {

// ASCII white space: space, tab, line feed, vertical tab, form feed, carriage return.
inline constexpr std::string_view kAsciiSpace = " \t\n\v\f\r";

// `text` without the leading and trailing bytes found in `space`.
std::string_view trim(std::string_view text, std::string_view space = kAsciiSpace);

// `text` (UTF-8) without leading and trailing Unicode white space (the
// White_Space property: the ASCII set, U+0085, U+00A0, U+1680, U+2000..U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000). Ill-formed bytes are not space.
std::string_view trim_unicode(std::string_view text);

// Whether the UTF-8 character at `at` is Unicode white space; `next` is where
// the character after it begins.
bool unicode_space_at(std::string_view text, std::size_t at, std::size_t& next);

// `text` with each ill-formed UTF-8 sequence replaced by U+FFFD.
std::string valid_utf8(std::string_view text);

// The first `count` characters (not bytes) of UTF-8 text.
std::string_view first_characters(std::string_view text, std::size_t count);

// `text` up to its first line feed (all of it when it has none).
std::string_view first_line(std::string_view text);

// A..Z lower-cased; every other byte as it is.
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
std::string ascii_lower(std::string_view text);

// Equal once A..Z are lower-cased on both sides.
bool ascii_iequals(std::string_view a, std::string_view b);

// `text` with every `mark` replaced by `value`.
std::string splice(std::string_view text, std::string_view mark, std::string_view value);

// The items with `separator` between each two.
std::string join(const std::vector<std::string>& items, std::string_view separator);

}  // namespace corvane::util
