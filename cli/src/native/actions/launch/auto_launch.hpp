#pragma once
// The automatic launch: a browser for a command that needs one when none is
// usable, chosen from the environment (CORVANE_CDP, then
// CORVANE_AUTO_CONNECT, then CORVANE_PROVIDER, else a local browser of the
// engine `launch_engine` gives).

#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "cli/src/native/actions/launch/launch_options.hpp"
#include "cli/src/native/actions/state.hpp"
#include "cli/src/plugins/plugins.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::actions {

// Connects or launches, then wires the browser into the session: event
// subscription, interception and dialog tasks, tab binding (attached
// browsers), dashboard stream client, network controls, init scripts and
// saved state. Fails with a text the dispatcher prefixes.
boost::asio::awaitable<Result<void>> auto_launch(DaemonState& state, const plugins::PluginList& plugins);

// A new tab brought to the front and persisted as the binding; nothing
// without a browser.
boost::asio::awaitable<Result<void>> open_fresh_tab_for_auto_connect(DaemonState& state);

// The tab of a browser found by auto-connect: the bound tab when the binding
// names one, else a fresh tab; a failed fresh tab rolls the launch back.
boost::asio::awaitable<Result<void>> select_auto_connect_tab(DaemonState& state);

// Closes the browser and drops the durable element references; the close
// outcome.
boost::asio::awaitable<Result<void>> rollback_failed_launch(DaemonState& state);

// Makes `manager` the session's browser, pinned when the session is: pointer
// and recording state reset, any earlier manager dropped.
void install_browser_manager(DaemonState& state, browser::BrowserManager manager);

// Event subscription, then the interception task, then the dialog task.
void start_browser_tasks(DaemonState& state);

}  // namespace corvane::actions
