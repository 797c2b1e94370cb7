#pragma once
// The keyboard's tables: named keys, the characters of a US layout, and the
// text a key produces. Pure functions.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::interaction {

// DevTools modifier bits.
inline constexpr std::int32_t kAlt = 1;
inline constexpr std::int32_t kControl = 2;
inline constexpr std::int32_t kMeta = 4;
inline constexpr std::int32_t kShift = 8;

// One key as the DOM names it; key code 0 when the key is unknown.
struct KeyInfo {
  std::string key;
  std::string code;
  std::int32_t windows_virtual_key_code = 0;

  bool operator==(const KeyInfo&) const = default;
};

// A key by name, in any letter case ("Enter", "esc", "ArrowUp"); a one-byte
// name is a character of the layout; any other name passes through as key
// and code with key code 0.
KeyInfo named_key_info(std::string_view name);

// A character of the US layout; one without a key there has an empty code
// and key code 0.
KeyInfo char_to_key_info(char32_t character);

// The text of a table key: a one-byte key itself, a tab for "Tab", a carriage
// return for "Enter"; none for every other key.
std::optional<std::string> key_text(std::string_view key);

}  // namespace corvane::interaction
