#pragma once
// The tail of every command that reached its handler: tab binding, envelope,
// lifecycle, a second event drain, the reference generation and active
// target, the WebMCP context, the dialog warning and the dashboard report.

#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "cli/src/native/actions/response.hpp"
#include "cli/src/native/actions/state.hpp"
#include "cli/src/util/json.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::actions {

// What the dispatcher hands over with the handler's outcome. The views must
// outlive the call.
struct CommandContext {
  std::string_view id;
  std::string_view action;
  Clock::time_point started;
  bool skip = false;            // a skip-launch action
  bool scope_switched = false;  // `_targetId` named another tab
  LaunchFlags flags;
};

boost::asio::awaitable<Json> post_process(DaemonState& state, CommandContext context, Result<Json> outcome);

}  // namespace corvane::actions
