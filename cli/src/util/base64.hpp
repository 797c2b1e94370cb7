#pragma once
// Base64 text (standard alphabet, canonical "=" padding) to bytes.

#include <string>
#include <string_view>

#include "cli/src/util/result.hpp"

namespace corvane::base64 {

// Fails with "Invalid input length.", "Invalid byte {}, offset {}." (a byte
// outside the alphabet, or padding before the end) or "Invalid last symbol
// {}, offset {}." (left-over bits that are not zero).
Result<std::string> decode(std::string_view text);

}  // namespace corvane::base64
