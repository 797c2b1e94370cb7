#pragma once
// Closing the session's browser: the one tear-down of the protocol browser
// and the "close" command.

#include <boost/asio/awaitable.hpp>

#include "cli/src/native/actions/launch/remote_browsers.hpp"
#include "cli/src/native/actions/state.hpp"
#include "cli/src/util/json.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::actions {

// Closes the protocol browser (a browser this engine started gets
// "Browser.close" and its process up to 5 s before it is killed; an attached
// one only loses the connection), releases the provider session and forgets
// what belonged to the browser: launch hash, WebMCP switch, network controls,
// iframe sessions, screencast, pointer, the trace or profile recording, the
// pending dialog and its events.
// Dashboard clients learn that no tabs remain. The session state is reset
// before the first wait and a cancelled caller leaves the closing running, so
// it never stops half-way; fails only when the manager's close does.
boost::asio::awaitable<Result<void>> close_current_browser(DaemonState& state);

// Gives a provider's remote session back, when there is one; every failure
// is swallowed.
boost::asio::awaitable<void> release_provider_session(runtime::Runtime& runtime,
                                                      std::optional<ProviderSession> session,
                                                      plugins::PluginList plugins);

// Releases and forgets the active provider session, if any.
boost::asio::awaitable<void> close_active_provider_session(DaemonState& state);

// `close_current_browser`, then the WebDriver side: the backend's session
// ended, the Appium session deleted and a server this engine started killed
// and reaped, safaridriver killed and reaped, the WebDriver switch cleared.
// Once begun it runs to its end; the outcome is that of the browser close.
boost::asio::awaitable<Result<void>> close_all_browser_backends(DaemonState& state);

// "close": saves state by policy, then aborts the interception task,
// empties the session setup and the per-origin headers, drops durable
// element references, closes every backend and removes the engine and tab
// binding files; once begun, the tear-down
// runs to its end also when the command is cancelled. Data {closed: true, restoreStatus,
// saveStatus} with saveError or statePath.
boost::asio::awaitable<Result<Json>> handle_close(DaemonState& state);

}  // namespace corvane::actions
