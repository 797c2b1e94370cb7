#pragma once
// Closing the session's browser.

#include <boost/asio/awaitable.hpp>

#include "cli/src/native/actions/state.hpp"
#include "cli/src/util/json.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::actions {

// The one tear-down of the protocol browser: closes it and forgets what
// belonged to it (launch hash, WebMCP switch, network controls, iframe
// sessions, pointer). Never stops half-way.
boost::asio::awaitable<void> close_current_browser(DaemonState& state);

// "close": saves state by policy, closes the browser and the per-browser
// tasks, invalidates element references; data {closed: true, restoreStatus,
// saveStatus, saveError or statePath}.
boost::asio::awaitable<Result<Json>> handle_close(DaemonState& state);

}  // namespace corvane::actions
