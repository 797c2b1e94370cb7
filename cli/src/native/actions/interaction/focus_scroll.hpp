#pragma once
// Element commands that act through page functions alone: focus, dispatch,
// scroll, scrollintoview and highlight. The element is `selector` (a
// reference or a CSS or XPath selector) in the selected frame.

#include <boost/asio/awaitable.hpp>

#include "cli/src/native/actions/state.hpp"
#include "cli/src/util/json.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::actions {

// Data: {focused: selector}.
boost::asio::awaitable<Result<Json>> handle_focus(DaemonState& state, const Json& command);
// A plain Event of type `event` (else `eventType`) with `eventInit`.
// Data: {dispatched: type, selector}.
boost::asio::awaitable<Result<Json>> handle_dispatch(DaemonState& state, const Json& command);
// scrollBy of `x`, `y` (or `direction` with `amount`) on `selector`, or on the
// top document's window without one. Data: {scrolled: true}.
boost::asio::awaitable<Result<Json>> handle_scroll(DaemonState& state, const Json& command);
// The element scrolled to the centre of the view. Data: {scrolled: selector}.
boost::asio::awaitable<Result<Json>> handle_scrollintoview(DaemonState& state, const Json& command);
// A red outline for three seconds. Data: {highlighted: selector}.
boost::asio::awaitable<Result<Json>> handle_highlight(DaemonState& state, const Json& command);

}  // namespace corvane::actions
