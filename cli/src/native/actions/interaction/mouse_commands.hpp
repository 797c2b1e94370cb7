#pragma once
// The raw mouse commands, below the level of an element: mouse, input_mouse,
// mousemove, mousedown, mouseup, wheel, and drag from one element to another.
// Coordinates are the top page's viewport, except drag, which works in each
// element's own frame session. A JavaScript dialog that an event opens ends
// the command at once with `dialogOpened` true.

#include <boost/asio/awaitable.hpp>

#include "cli/src/native/actions/state.hpp"
#include "cli/src/util/json.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::actions {

// One event exactly as given: `eventType`, `x`, `y`, `button`, `clickCount`;
// the pointer is neither read nor moved. Data: {dispatched}.
boost::asio::awaitable<Result<Json>> handle_mouse(DaemonState& state, const Json& command);
// One event built from the pointer: `type`, `x`, `y`, `button`, `buttons`,
// `clickCount`, `deltaX`, `deltaY`, `modifiers`. Data: {dispatched}.
boost::asio::awaitable<Result<Json>> handle_input_mouse(DaemonState& state, const Json& command);
// Travel to `x`, `y` with `duration`, `steps`, `inputMode`, `seed`, holding
// the buttons held. Data: {moved, x, y}.
boost::asio::awaitable<Result<Json>> handle_mousemove(DaemonState& state, const Json& command);
// `button` ("left") pressed or released at the pointer. Data: {pressed} / {released}.
boost::asio::awaitable<Result<Json>> handle_mousedown(DaemonState& state, const Json& command);
boost::asio::awaitable<Result<Json>> handle_mouseup(DaemonState& state, const Json& command);
// One wheel event at `x`, `y` with `deltaX`, `deltaY`. Data: {scrolled, deltaX, deltaY}.
boost::asio::awaitable<Result<Json>> handle_wheel(DaemonState& state, const Json& command);
// Left button pressed on `source`, carried to `target` and released there;
// `inputMode`, `seed`. Data: {dragged, source, target}. A dialog opened
// after the press leaves the release owed to the dialog command.
boost::asio::awaitable<Result<Json>> handle_drag(DaemonState& state, const Json& command);

}  // namespace corvane::actions
