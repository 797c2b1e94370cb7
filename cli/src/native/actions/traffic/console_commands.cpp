#include "cli/src/native/actions/traffic/console_commands.hpp"

namespace corvane::actions {

boost::asio::awaitable<Result<Json>> handle_console(DaemonState& state, const Json& command) {
  if (const Json* clear = json::member(command, "clear"); clear && *clear == Json(true)) {
    state.event_tracker.clear_console();
    co_return Json{{"cleared", true}};
  }
  co_return state.event_tracker.get_console_json();
}

boost::asio::awaitable<Result<Json>> handle_errors(DaemonState& state) { co_return state.event_tracker.get_errors_json(); }

}  // namespace corvane::actions
