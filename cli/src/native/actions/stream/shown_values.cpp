/*
 * Replaces stored secrets with a fixed marker, chosen by action name. One function treats the
 * command, the other its answer, and both change their argument in place, so a caller that still
 * needs the real values must pass a copy. Actions not named here pass through unchanged.
 */
#include "cli/src/native/actions/stream/shown_values.hpp"

#include <algorithm>
#include <array>

namespace corvane::actions {

namespace {

constexpr std::string_view kRedacted = "[redacted]";

// Actions whose whole answer stays with the caller.
constexpr std::array<std::string_view, 16> kWithheldAnswers = {
    "auth_save",       "auth_show",       "auth_list",        "auth_delete",       "auth_login",  "credentials_set",
    "credentials_get", "credentials_list", "credentials_delete", "state_save",     "state_load",  "state_list",
    "state_show",      "state_clear",     "state_clean",      "state_rename"};

void hide_member(json::Json& object, std::string_view key) {
  if (!object.is_object()) return;
  // The key stays and its value is replaced whatever its type; a missing key is not added.
  if (auto it = object.find(key); it != object.end()) *it = kRedacted;
}

}  // namespace

void hide_stored_values_in_command(std::string_view action, json::Json& command) {
  if (action == "storage_set" || action == "cookies_set") hide_member(command, "value");
}

void hide_stored_values_in_data(std::string_view action, json::Json& data) {
  if (std::ranges::find(kWithheldAnswers, action) != kWithheldAnswers.end()) {
    // Null stays null, so an empty answer does not look withheld.
    if (!data.is_null()) data = kRedacted;
    return;
  }
  if (!data.is_object()) return;
  if (action == "cookies_get") {
    if (auto cookies = data.find("cookies"); cookies != data.end() && cookies->is_array())
      for (auto& cookie : *cookies) hide_member(cookie, "value");
  } else if (action == "storage_get") {
    // The answer may hold one `value` or a `data` object of entries; names stay visible, so {"a":
    // "1"} becomes {"a": "[redacted]"}.
    hide_member(data, "value");
    if (auto all = data.find("data"); all != data.end() && all->is_object())
      for (auto& entry : all->items()) entry.value() = kRedacted;
  }
}

}  // namespace corvane::actions
