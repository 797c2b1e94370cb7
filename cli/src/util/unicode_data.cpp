/*
 * Classifies code points and lower-cases UTF-8 text through the table of ICU calls that
 * functions() returns. lower_case works in three stages, UTF-8 to UTF-16, lower-casing, and back
 * to UTF-8, and each stage reads the buffer that the one before it trimmed to its real length.
 */
#include "cli/src/util/unicode_data.hpp"

#include <vector>

namespace corvane::util::unicode {

bool is_white_space(UChar32 c) { return functions().has_binary_property(c, UCHAR_WHITE_SPACE) != 0; }

bool is_alphanumeric(UChar32 c) {
  const auto& icu = functions();
  // U_MASK turns the category into one bit, so a single AND covers decimal digits, letter numbers
  // and other numbers.
  return icu.has_binary_property(c, UCHAR_ALPHABETIC) || (U_MASK(icu.char_type(c)) & U_GC_N_MASK) != 0;
}

std::string lower_case(std::string_view text) {
  const auto& icu = functions();
  // UTF-16 is never longer than UTF-8 in code units; lower-casing can grow
  // text, and each step reports the size it needs when the buffer is short.
  auto convert = [](auto&& step, auto& buffer) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = step(buffer.data(), int32_t(buffer.size()), &status);
    // The failed try has returned the length it needs, so one retry is enough. The status must be
    // cleared first, since ICU calls do nothing when they are entered with an error.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      buffer.resize(std::size_t(length));
      status = U_ZERO_ERROR;
      length = step(buffer.data(), int32_t(buffer.size()), &status);
    }
    // Any other failure leaves the buffer empty.
    buffer.resize(U_SUCCESS(status) ? std::size_t(length) : 0);
  };
  std::vector<UChar> wide(text.size() + 1);
  convert([&](UChar* out, int32_t size, UErrorCode* status) {
    int32_t length = 0;
    icu.from_utf8(out, size, &length, text.data(), int32_t(text.size()), 0xFFFD, nullptr, status);
    return length;
  }, wide);
  std::vector<UChar> lower(wide.size() + 16);
  convert([&](UChar* out, int32_t size, UErrorCode* status) {
    return icu.to_lower(out, size, wide.data(), int32_t(wide.size()), "", status);
  }, lower);
  std::string out(lower.size() * 3, '\0');
  convert([&](char* bytes, int32_t size, UErrorCode* status) {
    int32_t length = 0;
    icu.to_utf8(bytes, size, &length, lower.data(), int32_t(lower.size()), status);
    return length;
  }, out);
  return out;
}

}  // namespace corvane::util::unicode
