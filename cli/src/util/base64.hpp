#pragma once
// Standard Base64 (RFC 4648, "+" and "/", padding required).

#include <string>
#include <string_view>

#include "cli/src/util/result.hpp"

namespace corvane::util {

// The decoded bytes. Refuses, with a description of the fault, a length
// that is not a multiple of four, a byte outside the alphabet, misplaced
// padding and non-zero bits after the last byte.
Result<std::string> decode_base64(std::string_view text);
// The padded encoding of `bytes`.
std::string encode_base64(std::string_view bytes);

}  // namespace corvane::util
