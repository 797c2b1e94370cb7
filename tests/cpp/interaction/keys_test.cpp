// The keyboard's tables: named keys, the US layout and the text of a key.

#include <gtest/gtest.h>

#include "cli/src/native/interaction/keys.hpp"

namespace corvane::interaction {
namespace {

struct NamedCase {
  const char* name;
  KeyInfo expected;
};

TEST(KeysTest, NamedKeys) {
  const NamedCase cases[] = {
      {"enter", {"Enter", "Enter", 13}},
      {"Return", {"Enter", "Enter", 13}},
      {"ENTER", {"Enter", "Enter", 13}},
      {"Tab", {"Tab", "Tab", 9}},
      {"esc", {"Escape", "Escape", 27}},
      {"Backspace", {"Backspace", "Backspace", 8}},
      {"BAC\u212ASPACE", {"Backspace", "Backspace", 8}},  // the Kelvin sign lower-cases to k
      {"delete", {"Delete", "Delete", 46}},
      {"space", {" ", "Space", 32}},
      {" ", {" ", "Space", 32}},
      {"up", {"ArrowUp", "ArrowUp", 38}},
      {"ArrowDown", {"ArrowDown", "ArrowDown", 40}},
      {"left", {"ArrowLeft", "ArrowLeft", 37}},
      {"arrowright", {"ArrowRight", "ArrowRight", 39}},
      {"Home", {"Home", "Home", 36}},
      {"end", {"End", "End", 35}},
      {"PageUp", {"PageUp", "PageUp", 33}},
      {"pagedown", {"PageDown", "PageDown", 34}},
      // One byte: a character of the layout, its case kept.
      {"A", {"A", "KeyA", 65}},
      {"a", {"a", "KeyA", 65}},
      {"?", {"?", "Slash", 191}},
      {"!", {"!", "", 0}},
      // Everything else passes through.
      {"F5", {"F5", "F5", 0}},
      {"Shift", {"Shift", "Shift", 0}},
      {"Insert", {"Insert", "Insert", 0}},
      {"\u00e9", {"\u00e9", "\u00e9", 0}},
      {"Page Up", {"Page Up", "Page Up", 0}},
      {"a+b", {"a+b", "a+b", 0}},
      {"", {"", "", 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(named_key_info(c.name), c.expected) << c.name;
}

struct CharCase {
  char32_t character;
  KeyInfo expected;
};

TEST(KeysTest, UsLayout) {
  const CharCase cases[] = {
      {U'\t', {"Tab", "Tab", 9}},
      {U'\n', {"Enter", "Enter", 13}},
      {U'\r', {"Enter", "Enter", 13}},
      {U' ', {" ", "Space", 32}},
      {U'Z', {"Z", "KeyZ", 90}},
      {U'q', {"q", "KeyQ", 81}},
      {U'0', {"0", "Digit0", 48}},
      {U'9', {"9", "Digit9", 57}},
      {U'\'', {"'", "Quote", 222}},
      {U'"', {"\"", "Quote", 222}},
      {U'+', {"+", "Equal", 187}},
      {U'<', {"<", "Comma", 188}},
      {U'_', {"_", "Minus", 189}},
      {U'>', {">", "Period", 190}},
      {U':', {":", "Semicolon", 186}},
      {U'{', {"{", "BracketLeft", 219}},
      {U'|', {"|", "Backslash", 220}},
      {U'}', {"}", "BracketRight", 221}},
      {U'~', {"~", "Backquote", 192}},
      {U'`', {"`", "Backquote", 192}},
      // Shifted digits, other controls and anything beyond ASCII: no code.
      {U'@', {"@", "", 0}},
      {U'(', {"(", "", 0}},
      {U'\x7f', {"\x7f", "", 0}},
      {U'\x01', {"\x01", "", 0}},
      {U'\u00e9', {"\u00e9", "", 0}},
      {U'\U0001F600', {"\U0001F600", "", 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(char_to_key_info(c.character), c.expected) << std::uint32_t(c.character);
}

TEST(KeysTest, KeyText) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"a", "a"},          {"A", "A"},          {" ", " "},          {"?", "?"},
      {"Tab", "\t"},       {"Enter", "\r"},     {"enter", std::nullopt}, {"Escape", std::nullopt},
      {"Backspace", std::nullopt}, {"ArrowDown", std::nullopt}, {"F5", std::nullopt},
      {"\u00e9", std::nullopt},    {"", std::nullopt},
  };
  for (const auto& [key, text] : cases) EXPECT_EQ(key_text(key), text) << key;
}

}  // namespace
}  // namespace corvane::interaction
