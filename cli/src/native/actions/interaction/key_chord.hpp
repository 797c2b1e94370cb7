#pragma once
// Key chords such as "Control+a": modifier words and a key name joined by "+".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::actions {

struct KeyChord {
  std::string key;
  std::optional<std::int32_t> modifiers;  // none: the chord named no modifier

  bool operator==(const KeyChord&) const = default;
};

// Splits at every "+"; "alt", "ctrl"/"control", "meta"/"cmd"/"command" and
// "shift" (any letter case) are modifiers, the other pieces, joined by "+",
// the key. A chord without a modifier word, or without a "+", is a key name
// as it stands; one of modifiers alone (Control+Shift) keeps its whole text
// as the key.
KeyChord parse_key_chord(std::string_view chord);

}  // namespace corvane::actions
