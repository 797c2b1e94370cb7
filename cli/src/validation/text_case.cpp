/*
 * Lower-cases pure ASCII text byte by byte on a copy, and hands text with a byte of 0x80 or above
 * to the Unicode conversion.
 */
#include "cli/src/validation/text_case.hpp"

#include "cli/src/util/unicode_data.hpp"

namespace corvane::validation {

std::string lower_case(std::string_view text) {
  bool ascii = true;
  for (char c : text) ascii = ascii && (static_cast<unsigned char>(c) < 0x80);
  if (!ascii) return util::unicode::lower_case(text);
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return out;
}

}  // namespace corvane::validation
