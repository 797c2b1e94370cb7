#pragma once
// Lenient readers of command keys: a key whose JSON type does not
// fit counts as absent.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cli/src/util/json.hpp"

namespace corvane::actions {

// Any JSON number, integer or fraction.
std::optional<double> number_key(const json::Json& command, std::string_view key);
// A JSON integer from 0 to 2^64 - 1.
std::optional<std::uint64_t> whole_key(const json::Json& command, std::string_view key);
// A JSON integer within the signed 64-bit range.
std::optional<std::int64_t> signed_key(const json::Json& command, std::string_view key);
// A signed whole number kept as its low 32 bits.
std::optional<std::int32_t> low_bits_key(const json::Json& command, std::string_view key);
// A JSON boolean.
std::optional<bool> bool_key(const json::Json& command, std::string_view key);
// A JSON string.
std::optional<std::string> text_key(const json::Json& command, std::string_view key);

}  // namespace corvane::actions
