#include "cli/src/validation/text_case.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace corvane::validation {

std::string lower_case(std::string_view text) {
  bool ascii = true;
  for (char c : text) ascii = ascii && (static_cast<unsigned char>(c) < 0x80);
  std::string out;
  if (ascii) {
    out.assign(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    return out;
  }
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

}  // namespace corvane::validation
