// Key chords: modifier words and a key name joined by "+".

#include <gtest/gtest.h>

#include "cli/src/native/actions/interaction/key_chord.hpp"

namespace corvane::actions {
namespace {

// The modifiers form a bit mask: Alt 1, Control 2, Meta 4, Shift 8, so Meta+Shift is 12 and a
// repeated Shift stays 8. Modifier words are taken from the front, in any letter case; the rest is
// the key, plus signs included. With no leading modifier the whole text is the key.
TEST(KeyChordTest, Chords) {
  const std::pair<const char*, KeyChord> cases[] = {
      {"Control+a", {"a", 2}},
      {"ctrl+A", {"A", 2}},
      {"Meta+Shift+ArrowLeft", {"ArrowLeft", 12}},
      {"Shift+ArrowLeft", {"ArrowLeft", 8}},
      {"cmd+c", {"c", 4}},
      {"COMMAND+v", {"v", 4}},
      {"Alt+a", {"a", 1}},
      {"Shift+Shift+a", {"a", 8}},
      {"Control++", {"+", 2}},
      {"Shift+", {"", 8}},
      {"Control+Shift", {"Control+Shift", 10}},
      {"Control+x+y", {"x+y", 2}},
      {"Option+a", {"Option+a", std::nullopt}},
      {"a+b", {"a+b", std::nullopt}},
      {"Enter", {"Enter", std::nullopt}},
      {"Control", {"Control", std::nullopt}},
      {"+", {"+", std::nullopt}},
      {"", {"", std::nullopt}},
  };
  for (const auto& [chord, expected] : cases) EXPECT_EQ(parse_key_chord(chord), expected) << chord;
}

}  // namespace
}  // namespace corvane::actions
