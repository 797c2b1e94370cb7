#pragma once
// How the cloud providers read their environment and write what goes into
// their addresses.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cli/src/util/json.hpp"

namespace corvane::providers {

// The value of a variable that is set and valid UTF-8 (an empty value counts).
std::optional<std::string> setting(const char* name);
// An optional "+" and decimal digits within 64 bits; nothing otherwise.
std::optional<std::uint64_t> parse_u64(std::string_view text);
// The variable read with parse_u64; `fallback` when unset or unreadable.
std::uint64_t u64_setting(const char* name, std::uint64_t fallback);
// "1" or "true" in any letter case: true; any other value: false; unset: `fallback`.
bool switch_setting(const char* name, bool fallback);
// `text` without every trailing "/".
std::string_view without_trailing_slashes(std::string_view text);
// The service's address: `public_url`, or the test address in `test_variable`
// when that is set; trailing "/" dropped.
std::string service_base_url(const char* test_variable, std::string_view public_url);
// Every byte but the RFC 3986 unreserved ones (letters, digits, "-", ".", "_",
// "~") as "%XX".
std::string percent_encode(std::string_view text);
// A reply's id as text: a string as it is, a number written out; nothing for
// anything else or an empty id.
std::optional<std::string> id_text(const json::Json* value);

}  // namespace corvane::providers
