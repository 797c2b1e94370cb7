/*
 * Overwrites entered text in a command or its answer, in place, with a fixed mark. One table lists
 * the keys to hide for an action on either side, and a member pointer picks the side, so both
 * public functions share one loop. An action outside the table, or a value that is no object, is
 * left as it is.
 */
#include "cli/src/native/actions/interaction/entered_text.hpp"

#include <array>

namespace corvane::actions {

namespace {

constexpr std::string_view kRedacted = "[redacted]";

// The keys that carry entered text, per action; empty names are unused slots.
struct EnteredText {
  std::string_view action;
  std::array<std::string_view, 2> command_keys;
  std::array<std::string_view, 2> data_keys;
};

constexpr std::array<EnteredText, 15> kEnteredText = {{
    {"fill", {"value"}, {}},
    {"type", {"text"}, {"typed"}},
    {"keyboard", {"text"}, {"typed"}},
    {"inserttext", {"text"}, {}},
    {"input_keyboard", {"text"}, {}},
    {"setvalue", {"value"}, {"value"}},
    {"clipboard", {"text", "value"}, {"text", "written"}},
    // The locators' "fill" subaction.
    {"nth", {"value"}, {}},
    {"getbyrole", {"value"}, {}},
    {"getbytext", {"value"}, {}},
    {"getbylabel", {"value"}, {}},
    {"getbyplaceholder", {"value"}, {}},
    {"getbyalttext", {"value"}, {}},
    {"getbytitle", {"value"}, {}},
    {"getbytestid", {"value"}, {}},
}};

void hide(std::string_view action, json::Json& value, std::array<std::string_view, 2> EnteredText::*keys) {
  if (!value.is_object()) return;
  for (const auto& entry : kEnteredText) {
    if (entry.action != action) continue;
    // The mark replaces the member whatever its JSON type. The test for an empty name keeps an
    // unused slot from matching a member whose key is itself empty.
    for (auto key : entry.*keys)
      if (auto it = value.find(key); !key.empty() && it != value.end()) *it = kRedacted;
  }
}

}  // namespace

void hide_entered_text_in_command(std::string_view action, json::Json& command) {
  hide(action, command, &EnteredText::command_keys);
}

void hide_entered_text_in_data(std::string_view action, json::Json& data) {
  hide(action, data, &EnteredText::data_keys);
}

}  // namespace corvane::actions
