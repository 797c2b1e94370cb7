#pragma once
// What the element-finding commands share: the check of their `subaction`
// and the subaction that acts on the element they found.

#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "cli/src/native/actions/state.hpp"
#include "cli/src/util/json.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::actions {

// For "nth" and the "getby..." actions the `subaction` ("click" when absent
// or not text) must be one of "click", "fill", "check", "hover", "text".
Result<void> validate_find_subaction(std::string_view action, const json::Json& command);

// Runs the command's subaction on `selector`: "click" (left, once, no
// approach), "fill" (`value`, required), "check", "hover" or "text", as their
// own commands do, pointer and owed release included.
// Data: {clicked} plus `dialogOpened`, {filled}, {checked}, {hovered} plus
// `dialogOpened`, or {text}.
boost::asio::awaitable<Result<json::Json>> execute_subaction(DaemonState& state, const json::Json& command,
                                                             std::string selector);

}  // namespace corvane::actions
