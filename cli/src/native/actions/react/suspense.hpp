#pragma once
// The `react_suspense` command: the page's Suspense boundaries with what
// each waits for, who owns it and where it is written.

#include <boost/asio/awaitable.hpp>

#include "cli/src/native/actions/state.hpp"
#include "cli/src/util/json.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::actions {

// `json` (true: {boundaries}, only the dynamic ones when `onlyDynamic` is
// true) or the text report {report}.
boost::asio::awaitable<Result<Json>> handle_react_suspense(DaemonState& state, const Json& command);

}  // namespace corvane::actions
