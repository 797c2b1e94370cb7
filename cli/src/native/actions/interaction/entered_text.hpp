#pragma once
// Text that a command enters into the page (typed, filled, set, or passed
// through the clipboard) can be a secret: dashboard clients see it replaced
// by "[redacted]", in the command and in its answer. The caller's own
// response is not touched.

#include <string_view>

#include "cli/src/util/json.hpp"

namespace corvane::actions {

// Hides the entered text of the action's command keys.
void hide_entered_text_in_command(std::string_view action, json::Json& command);
// Hides the entered text of the action's response data.
void hide_entered_text_in_data(std::string_view action, json::Json& data);

}  // namespace corvane::actions
