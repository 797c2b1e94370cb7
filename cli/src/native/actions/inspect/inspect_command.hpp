#pragma once
// The `inspect` command: opens the browser's own DevTools frontend on the
// active tab, through the inspect proxy, in the user's default browser.

#include <boost/asio/awaitable.hpp>

#include "cli/src/native/actions/state.hpp"
#include "cli/src/util/json.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::actions {

// Stops the running proxy, then starts one on a new port for the tab that is
// active now. Data: {opened: true, url: "http://127.0.0.1:{port}"}.
boost::asio::awaitable<Result<Json>> handle_inspect(DaemonState& state);

// Stops the running proxy, if any (the `close` command does so too).
boost::asio::awaitable<void> stop_inspect_proxy(DaemonState& state);

}  // namespace corvane::actions
