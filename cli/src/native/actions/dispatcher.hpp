#pragma once
// The command dispatcher: one command object in, exactly one response object
// out. Validation, the dashboard report, the event drain, the pin-tab
// setting, the action policy and confirmations, restore settings, the
// implicit launch, the WebDriver, dialog, stale-reference and tab guards run
// before the handler; the post-processing completes its response.

#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "cli/src/native/actions/state.hpp"
#include "cli/src/util/json.hpp"

namespace corvane::actions {

inline constexpr std::string_view kInternalShutdownAction = "__corvane_internal_shutdown";

// Runs one command. The caller holds the state exclusively for the whole call
// (the engine's mutex); the `confirm` action runs a held command through it
// again from inside. Never fails: every failure is a response with `success`
// false. Abandoning the call at a wait leaves no response; state changed
// before that point stays changed.
boost::asio::awaitable<Json> execute_command(DaemonState& state, Json command);

// The engine's own shutdown (id "py-drop-shutdown" from the binding): closes
// the browser and answers with the close data and the lifecycle block. No
// dashboard report, no event drain, no policy check. A caller's command with
// the shutdown action goes through `execute_command`, which checks it against
// the policy as "close".
boost::asio::awaitable<Json> run_internal_shutdown(DaemonState& state, std::string id);

}  // namespace corvane::actions
