#pragma once
// The console and page-error logs as commands: console (read or clear the
// console messages) and errors (read the page errors).

#include <boost/asio/awaitable.hpp>

#include "cli/src/native/actions/state.hpp"
#include "cli/src/util/json.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::actions {

// `clear` true: {cleared: true}; else {messages: [...]}, oldest first.
boost::asio::awaitable<Result<Json>> handle_console(DaemonState& state, const Json& command);
// {errors: [...]}, oldest first; no key clears them.
boost::asio::awaitable<Result<Json>> handle_errors(DaemonState& state);

}  // namespace corvane::actions
