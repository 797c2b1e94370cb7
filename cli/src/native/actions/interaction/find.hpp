#pragma once
// Checks shared by the element-finding commands.

#include <string_view>

#include "cli/src/util/json.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::actions {

// For "nth" and the "getby..." actions the `subaction` ("click" when absent
// or not text) must be one of "click", "fill", "check", "hover", "text".
Result<void> validate_find_subaction(std::string_view action, const json::Json& command);

}  // namespace corvane::actions
