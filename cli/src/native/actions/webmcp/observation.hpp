#pragma once
// WebMCP observation of the active page.

#include <boost/asio/awaitable.hpp>

#include "cli/src/native/actions/state.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::actions {

// Reads the active page's frame tree, records its frames' origins and
// enables the WebMCP domain, within one second, once per page session: the
// outcome is recorded under the session and given again on later calls.
// Fails with "WebMCP observation disabled", "WebMCP observation timed out",
// "Browser not launched", the active-page failure or the protocol failure.
boost::asio::awaitable<Result<void>> enable_webmcp_events(DaemonState& state);

}  // namespace corvane::actions
