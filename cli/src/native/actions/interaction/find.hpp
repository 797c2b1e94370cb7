#pragma once
// What the element-finding commands share: the check of their `subaction`,
// the subaction that acts on the element they found, and how its answer
// names that element.

#include <cstdint>
#include <optional>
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

// The active reference ("e5") of the element with this backend node id in
// the frame (none: the main frame's), when the last snapshot gave it one.
std::optional<std::string> ref_of(const snapshot::RefMap& refs, std::int64_t backend_node_id,
                                  const std::optional<std::string>& frame_id);

// An element named as the snapshot names it: `button "Sign in"`, or the role
// alone without a name.
std::string role_and_name(std::string_view role, std::string_view name);

// The subaction's answer with `name` in place of the selector it was handed
// (a mark or a reference of the command alone, no use to the caller).
json::Json named_answer(json::Json data, std::string_view selector, const std::string& name);

}  // namespace corvane::actions
