/*
 * Turns key names and single characters into the DOM key, its code and its Windows virtual key
 * code, from two constant tables plus arithmetic for letters and digits. A name is lower-cased and
 * looked up first; a one-byte name that the table lacks goes on to the character lookup. The text
 * a key types is worked out separately, from the resolved key.
 */
#include "cli/src/native/interaction/keys.hpp"

#include <array>

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace corvane::interaction {

namespace {

// One accepted spelling. An alias such as "esc" has its own entry, and a name with any upper-case
// letter would never match the lowered input.
struct NamedKey {
  std::string_view name;
  std::string_view key;
  std::int32_t key_code;
};

// Lower-cased names; the code of each is its key, but for the space bar.
constexpr std::array<NamedKey, 21> kNamedKeys = {{
    {"enter", "Enter", 13},         {"return", "Enter", 13},       {"tab", "Tab", 9},
    {"escape", "Escape", 27},       {"esc", "Escape", 27},         {"backspace", "Backspace", 8},
    {"delete", "Delete", 46},       {"arrowup", "ArrowUp", 38},    {"up", "ArrowUp", 38},
    {"arrowdown", "ArrowDown", 40}, {"down", "ArrowDown", 40},     {"arrowleft", "ArrowLeft", 37},
    {"left", "ArrowLeft", 37},      {"arrowright", "ArrowRight", 39}, {"right", "ArrowRight", 39},
    {"home", "Home", 36},           {"end", "End", 35},            {"pageup", "PageUp", 33},
    {"pagedown", "PageDown", 34},   {"space", " ", 32},            {" ", " ", 32},
}};

struct Punctuation {
  char unshifted;
  char shifted;
  std::string_view code;
  std::int32_t key_code;
};

// The size must equal the number of rows: a spare entry would be zero-filled and match character
// 0.
constexpr std::array<Punctuation, 11> kPunctuation = {{
    {'\'', '"', "Quote", 222},       {'=', '+', "Equal", 187},   {',', '<', "Comma", 188},
    {'-', '_', "Minus", 189},        {'.', '>', "Period", 190},  {'/', '?', "Slash", 191},
    {';', ':', "Semicolon", 186},    {'[', '{', "BracketLeft", 219}, {'\\', '|', "Backslash", 220},
    {']', '}', "BracketRight", 221}, {'`', '~', "Backquote", 192},
}};

// Full Unicode lower case, so that matching ignores letter case.
std::string lower_case(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), std::int32_t(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

std::string utf8(char32_t character) {
  char buffer[U8_MAX_LENGTH];
  std::int32_t length = 0;
  // U8_APPEND sets this on failure but does not clear it, so it has to start as false.
  UBool error = false;
  U8_APPEND(reinterpret_cast<std::uint8_t*>(buffer), length, U8_MAX_LENGTH, UChar32(character), error);
  if (error) return "\xEF\xBF\xBD";  // not a scalar value: U+FFFD
  return std::string(buffer, std::size_t(length));
}

}  // namespace

KeyInfo named_key_info(std::string_view name) {
  const std::string lowered = lower_case(name);
  for (const auto& entry : kNamedKeys)
    if (entry.name == lowered) {
      std::string code(entry.key == " " ? "Space" : entry.key);
      return {std::string(entry.key), std::move(code), entry.key_code};
    }
  // Passes the original name, not the lowered one, so "A" keeps the key "A". The cast stops a byte
  // above 0x7F from turning into a huge character through sign extension.
  if (name.size() == 1) return char_to_key_info(static_cast<unsigned char>(name[0]));
  return {std::string(name), std::string(name), 0};
}

KeyInfo char_to_key_info(char32_t c) {
  switch (c) {
    case U'\t': return {"Tab", "Tab", 9};
    case U'\n':
    case U'\r': return {"Enter", "Enter", 13};
    case U' ': return {" ", "Space", 32};
    default: break;
  }
  std::string key = utf8(c);
  if (c >= U'A' && c <= U'Z') return {key, fmt::format("Key{}", key), std::int32_t(c)};
  if (c >= U'a' && c <= U'z') {
    // Both cases share one physical key: 'a' gives the key "a" with "KeyA" and 65, the same code
    // and number as 'A'.
    const char upper = char(c - U'a' + U'A');
    return {key, fmt::format("Key{}", upper), std::int32_t(upper)};
  }
  if (c >= U'0' && c <= U'9') return {key, fmt::format("Digit{}", key), std::int32_t(c)};
  for (const auto& entry : kPunctuation)
    if (c == char32_t(entry.unshifted) || c == char32_t(entry.shifted))
      return {key, std::string(entry.code), entry.key_code};
  return {key, "", 0};
}

// Expects the resolved key of a KeyInfo: the comparison is case-sensitive, so "enter" yields none.
std::optional<std::string> key_text(std::string_view key) {
  if (key.size() == 1) return std::string(key);
  if (key == "Tab") return "\t";
  if (key == "Enter") return "\r";
  return std::nullopt;
}

}  // namespace corvane::interaction
