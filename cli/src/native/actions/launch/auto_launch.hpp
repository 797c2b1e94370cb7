#pragma once
// The automatic launch: a browser for a command that needs one when none is
// usable, chosen from the environment alone.

#include <boost/asio/awaitable.hpp>

#include "cli/src/native/actions/state.hpp"
#include "cli/src/native/cdp/launch_options.hpp"
#include "cli/src/plugins/plugins.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::actions {

// The local launch options the environment asks for. So far only `webmcp`
// (off when CORVANE_NO_WEBMCP is "1", "true" or "yes") is read.
cdp::LaunchOptions launch_options_from_env();

// Connects to CORVANE_CDP, attaches to a running browser with
// CORVANE_AUTO_CONNECT, or launches a local browser of the session's engine;
// then the session subscribes to its events. Providers (CORVANE_PROVIDER) are
// refused until they are available.
boost::asio::awaitable<Result<void>> auto_launch(DaemonState& state, const plugins::PluginList& plugins);

}  // namespace corvane::actions
