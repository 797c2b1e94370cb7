#pragma once
// The "confirm" and "deny" commands on the session's held command.

#include <boost/asio/awaitable.hpp>

#include "cli/src/native/actions/state.hpp"
#include "cli/src/util/json.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::actions {

// Checks the id and that the held command is still allowed (policy re-read,
// allowed domains), then runs it again with its names approved; data
// {action, confirmed: true, result: the nested response}.
boost::asio::awaitable<Result<Json>> handle_confirm(const Json& command, DaemonState& state);
// Drops the held command; data {action, denied: true}.
boost::asio::awaitable<Result<Json>> handle_deny(const Json& command, DaemonState& state);

}  // namespace corvane::actions
