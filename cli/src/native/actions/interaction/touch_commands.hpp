#pragma once
// The touch commands: tap, swipe and input_touch. On a DevTools browser they
// send "Input.dispatchTouchEvent"; tap and swipe also work on iOS Safari
// through Appium when no DevTools browser is open. They neither read nor move
// the mouse pointer.

#include <optional>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "cli/src/native/actions/state.hpp"
#include "cli/src/util/json.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::actions {

// Where a swipe of `distance` in `direction` ends: "right", "left", "down",
// any other text up.
std::pair<double, double> swipe_end(double start_x, double start_y, std::string_view direction, double distance);

// DevTools: `selector`, data {tapped: selector}. Appium: `x`, `y` (200),
// data {tapped: true, x, y}.
boost::asio::awaitable<Result<Json>> handle_tap(DaemonState& state, const Json& command);
// `startX`, `startY` (200, 400), `endX`, `endY` (200, 100), or `direction`
// with `distance` (300); Appium only: `duration` (800 ms). Data {swiped:
// true, from, to}, or {swiped: direction}.
boost::asio::awaitable<Result<Json>> handle_swipe(DaemonState& state, const Json& command);
// `type` ("touchStart") and `touchPoints` ([]) sent as they are. Data {dispatched}.
boost::asio::awaitable<Result<Json>> handle_input_touch(DaemonState& state, const Json& command);

}  // namespace corvane::actions
