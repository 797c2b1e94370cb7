#pragma once
// Commands that report on the session itself: "session_info", "pause" and
// "cdp_url". None of them changes anything.

#include <boost/asio/awaitable.hpp>

#include "cli/src/native/actions/state.hpp"
#include "cli/src/util/json.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::actions {

// The session's identity, browser, launch hash and restore bookkeeping.
boost::asio::awaitable<Result<Json>> handle_session_info(DaemonState& state);
// {paused: true, note}; stops nothing.
boost::asio::awaitable<Result<Json>> handle_pause(DaemonState& state);
// {cdpUrl}: the DevTools address the browser manager is connected to, or
// "Browser not launched".
Result<Json> handle_cdp_url(const DaemonState& state);

// The session-information object itself.
Json session_info(const DaemonState& state);

}  // namespace corvane::actions
