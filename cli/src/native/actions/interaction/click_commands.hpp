#pragma once
// The element pointer commands: click, dblclick and hover, on an element
// named by reference or selector. A JavaScript dialog that one of their
// events opens ends the command at once with `dialogOpened`; a release the
// click still owes is kept for the dialog command.

#include <boost/asio/awaitable.hpp>

#include "cli/src/native/actions/state.hpp"
#include "cli/src/util/json.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::actions {

// `selector` (required, checked first), `button` ("left"), `clickCount` (1),
// `inputMode` (the session's default), `seed` (0), `newTab` (true opens the
// link's target in a new tab instead). Without a DevTools browser it clicks
// through the WebDriver backend when there is one. Data: {clicked} plus
// `dialogOpened`, or {clicked, newTab, url}.
boost::asio::awaitable<Result<Json>> handle_click(DaemonState& state, const Json& command);
// `selector`. A left click with count 2. Data: {clicked} plus `dialogOpened`.
boost::asio::awaitable<Result<Json>> handle_dblclick(DaemonState& state, const Json& command);
// `selector`. Data: {hovered} plus `dialogOpened`.
boost::asio::awaitable<Result<Json>> handle_hover(DaemonState& state, const Json& command);

}  // namespace corvane::actions
