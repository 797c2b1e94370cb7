#pragma once
// The "launch" command: a local browser, an attached DevTools endpoint (URL,
// port or a running browser found on this machine), a provider's remote
// browser, or Safari through WebDriver; a running browser launched with the
// same identity and options is reused.

#include <boost/asio/awaitable.hpp>

#include "cli/src/native/actions/state.hpp"
#include "cli/src/util/json.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::actions {

// Data {launched, relaunchedBrowser} (with `reused` true when the running
// browser served), plus `provider` and the provider's details for a provider
// launch; a WebDriver launch answers with that backend's data.
boost::asio::awaitable<Result<Json>> handle_launch(const Json& command, DaemonState& state);

// What a provider gets to override its environment defaults: `headed` (the
// negation of a boolean `headless`) and copies of `engine`, `userAgent` and
// `colorScheme` when present.
Json provider_plugin_launch_options_from_command(const Json& command);

}  // namespace corvane::actions
