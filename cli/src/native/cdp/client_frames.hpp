#pragma once
// Repair and salvage of incoming frames that do not read as a CdpMessage.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::cdp {

// Replaces every \uXXXX escape of an unpaired UTF-16 surrogate by U+FFFD
// (written as its UTF-8 bytes). Nothing when no replacement was made.
std::optional<std::string> sanitize_lone_surrogates(std::string_view text);

// The `id` of a frame that is a well-formed envelope apart from its other
// members' contents; nothing when it cannot be read or is 0.
std::optional<std::uint64_t> extract_command_id(std::string_view text);

}  // namespace corvane::cdp
