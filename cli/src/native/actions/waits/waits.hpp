#pragma once
// The wait commands: `wait` (text, selector state, URL glob, expression or
// load state, inside the selected frame when there is one; or a plain
// pause), `waitforurl`, `waitforloadstate` and `waitforfunction` (always
// the top document). Time-outs come from `timeout` or the session default.

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "cli/src/native/actions/state.hpp"
#include "cli/src/util/json.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::actions {

// What `wait` waits for: the first of `text`, `selector`, `url`,
// `function`, `loadState` that holds a string; none: a pause.
struct WaitTarget {
  std::string key;
  std::string value;
};
std::optional<WaitTarget> wait_target(const Json& command);

boost::asio::awaitable<Result<Json>> handle_wait(DaemonState& state, const Json& command);
// Data: {url} after the wait.
boost::asio::awaitable<Result<Json>> handle_waitforurl(DaemonState& state, const Json& command);
// Data: {state} as sent; fails with "Timeout waiting for load state: {}".
boost::asio::awaitable<Result<Json>> handle_waitforloadstate(DaemonState& state, const Json& command);
// Data: {result}: the value that passed.
boost::asio::awaitable<Result<Json>> handle_waitforfunction(DaemonState& state, const Json& command);

}  // namespace corvane::actions
