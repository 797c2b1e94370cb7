/*
 * Splits a key chord into a key name and a set of modifier bits. Each piece between plus signs is
 * looked up as a modifier word; the bits found are combined and the remaining pieces are put back
 * together as the key.
 */
#include "cli/src/native/actions/interaction/key_chord.hpp"

#include <vector>

#include "cli/src/native/interaction/keys.hpp"

namespace corvane::actions {

namespace {

// Zero means "not a modifier", which the caller relies on to sort the pieces.
std::int32_t modifier_bit(std::string_view piece) {
  std::string word(piece);
  for (char& c : word)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  if (word == "alt") return interaction::kAlt;
  if (word == "ctrl" || word == "control") return interaction::kControl;
  if (word == "meta" || word == "cmd" || word == "command") return interaction::kMeta;
  if (word == "shift") return interaction::kShift;
  return 0;
}

}  // namespace

KeyChord parse_key_chord(std::string_view chord) {
  std::vector<std::string_view> pieces;
  for (std::size_t start = 0;;) {
    const auto plus = chord.find('+', start);
    pieces.push_back(chord.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  if (pieces.size() < 2) return {std::string(chord), std::nullopt};
  std::int32_t bits = 0;
  std::string key;
  // A flag is needed because a key piece can be empty. "Control++" splits into "Control", "" and
  // "": the first empty piece sets the flag, the second adds the "+", and the key comes out as
  // "+".
  bool any_key_piece = false;
  for (auto piece : pieces) {
    if (const auto bit = modifier_bit(piece)) {
      bits |= bit;
      continue;
    }
    if (any_key_piece) key += '+';
    key += piece;
    any_key_piece = true;
  }
  if (bits == 0) return {std::string(chord), std::nullopt};
  if (!any_key_piece) key = chord;
  return {std::move(key), bits};
}

}  // namespace corvane::actions
