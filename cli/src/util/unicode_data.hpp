#pragma once
// Unicode character properties and case mapping, from the system's ICU.
// The engine links ICU; the command-line program, which needs them only for
// a namespace with non-ASCII letters, loads it at the first such call, so
// its start does not pay for the library.

#include <cstdint>
#include <string>
#include <string_view>

#include <unicode/uchar.h>
#include <unicode/ustring.h>

namespace corvane::util::unicode {

// The ICU entry points used here.
struct Functions {
  UBool (*has_binary_property)(UChar32, UProperty);
  int8_t (*char_type)(UChar32);
  UChar* (*from_utf8)(UChar*, int32_t, int32_t*, const char*, int32_t, UChar32, int32_t*, UErrorCode*);
  int32_t (*to_lower)(UChar*, int32_t, const UChar*, int32_t, const char*, UErrorCode*);
  char* (*to_utf8)(char*, int32_t, int32_t*, const UChar*, int32_t, UErrorCode*);
};

// Per program: ICU's own functions (linked), or the same loaded at the first
// call (the command-line program).
const Functions& functions();

// The White_Space property.
bool is_white_space(UChar32 c);
// Alphabetic, or a number of any kind (general category N).
bool is_alphanumeric(UChar32 c);
// The full lower-case form in the root locale (one letter may become
// several); ill-formed UTF-8 sequences become U+FFFD.
std::string lower_case(std::string_view text);

}  // namespace corvane::util::unicode
