#pragma once
// What dashboard clients see of the commands that handle stored secrets:
// cookie and web-storage values are shown as "[redacted]", in the command and
// in its answer, and the answers of the vault's and the state commands are
// withheld whole. The caller's own response is not touched.

#include <string_view>

#include "cli/src/util/json.hpp"

namespace corvane::actions {

// Hides the stored values that the action's command carries.
void hide_stored_values_in_command(std::string_view action, json::Json& command);
// Hides the stored values of the action's response data.
void hide_stored_values_in_data(std::string_view action, json::Json& data);

}  // namespace corvane::actions
