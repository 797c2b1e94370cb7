/*
 * Carries out taps, swipes and raw touch events, either through Appium or through a browser's
 * Input.dispatchTouchEvent. A browser takes precedence when the session has both. On the browser
 * path a swipe is built from a touchStart, a run of evenly spaced touchMoves and a touchEnd, each
 * awaited before the next; Appium gets the whole swipe as one call.
 */
#include "cli/src/native/actions/interaction/touch_commands.hpp"

#include <chrono>

#include "cli/src/native/actions/interaction/active_page.hpp"
#include "cli/src/native/actions/interaction/command_values.hpp"
#include "cli/src/native/browser/time_limit.hpp"
#include "cli/src/native/cdp/client.hpp"
#include "cli/src/native/interaction/touch.hpp"

namespace corvane::actions {

using boost::asio::awaitable;
using json::text_member;

namespace {

// Together with the pause after each move, a browser swipe spends at least 10 × 16 = 160 ms,
// whatever the distance.
constexpr int kSwipeMoves = 10;
constexpr std::chrono::milliseconds kSwipePause{16};

bool on_appium(const DaemonState& state) { return state.appium && !state.browser; }

Json touch_at(double x, double y) { return Json::array({Json{{"x", x}, {"y", y}}}); }

// Sends one touch event and drops the content of the reply. It uses state.browser unchecked, so
// callers must have made sure there is one.
awaitable<Result<void>> touch(DaemonState& state, const std::string& session, std::string_view type,
                              Json points) {
  Json params{{"type", type}, {"touchPoints", std::move(points)}};
  auto sending = state.browser->client->send_command("Input.dispatchTouchEvent", std::move(params), session);
  auto sent = co_await std::move(sending);
  if (!sent) co_return fail(std::move(sent.error()));
  co_return Result<void>{};
}

}  // namespace

std::pair<double, double> swipe_end(double start_x, double start_y, std::string_view direction, double distance) {
  if (direction == "right") return {start_x + distance, start_y};
  if (direction == "left") return {start_x - distance, start_y};
  if (direction == "down") return {start_x, start_y + distance};
  // Also taken for "up" and for any unknown direction. y grows downwards, so up subtracts: from
  // (200, 400) over 300 the end is (200, 100), the same as the default end point of handle_swipe.
  return {start_x, start_y - distance};
}

awaitable<Result<Json>> handle_tap(DaemonState& state, const Json& command) {
  const std::string* selector = text_member(command, "selector");
  // Appium taps by coordinates, each 200 when absent, and does not look at the selector.
  if (on_appium(state)) {
    const double x = number_key(command, "x").value_or(200);
    const double y = number_key(command, "y").value_or(200);
    auto tapping = state.appium->tap(x, y);
    if (auto tapped = co_await std::move(tapping); !tapped) co_return fail(std::move(tapped.error()));
    co_return Json{{"tapped", true}, {"x", x}, {"y", y}};
  }
  // Only the browser path needs a selector, and a missing one is reported ahead of a missing
  // browser.
  if (!selector) co_return fail("Missing 'selector' parameter");
  if (!state.browser) co_return fail("Browser not launched");
  auto session = state.browser->active_session_id();
  if (!session) co_return fail(std::move(session.error()));
  auto tapping = interaction::tap_touch(state.browser->client, *session, state.ref_map, *selector,
                                        state.iframe_sessions);
  auto tapped = co_await std::move(tapping);
  if (!tapped) co_return fail(std::move(tapped.error()));
  co_return answer_input(state, Json{{"tapped", *selector}}, std::move(*tapped));
}

awaitable<Result<Json>> handle_swipe(DaemonState& state, const Json& command) {
  if (!state.appium && !state.browser) co_return fail("Browser not launched");
  // Also tells the two paths apart below: it is empty only without a browser, and the check above
  // then guarantees that Appium is there.
  std::optional<std::string> session;
  if (state.browser) {
    auto active = state.browser->active_session_id();
    if (!active) co_return fail(std::move(active.error()));
    session = std::move(*active);
  }
  const double start_x = number_key(command, "startX").value_or(200);
  const double start_y = number_key(command, "startY").value_or(400);
  double end_x = number_key(command, "endX").value_or(200);
  double end_y = number_key(command, "endY").value_or(100);
  const std::string* direction = text_member(command, "direction");
  // A direction overrides endX and endY even when they are given; `distance` is read only in this
  // case.
  if (direction)
    std::tie(end_x, end_y) = swipe_end(start_x, start_y, *direction, number_key(command, "distance").value_or(300));
  // With a direction the answer names just that; otherwise it lists both end points as [x, y]
  // pairs.
  Json data = direction ? Json{{"swiped", *direction}}
                        : Json{{"swiped", true}, {"from", {start_x, start_y}}, {"to", {end_x, end_y}}};

  if (!session) {
    // Only Appium takes the duration; the browser path has its fixed number of moves and pauses.
    const std::uint64_t duration = whole_key(command, "duration").value_or(800);
    auto swiping = state.appium->swipe(start_x, start_y, end_x, end_y, duration);
    if (auto swiped = co_await std::move(swiping); !swiped) co_return fail(std::move(swiped.error()));
    co_return data;
  }
  Json first = touch_at(start_x, start_y);
  auto starting = touch(state, *session, "touchStart", std::move(first));
  if (auto started = co_await std::move(starting); !started) co_return fail(std::move(started.error()));
  // Starts at 1 because touchStart already covers the start point, and ends at t = 1, on the end
  // point. For y from 400 to 100 the moves go 370, 340 and so on down to 100.
  for (int i = 1; i <= kSwipeMoves; ++i) {
    const double t = static_cast<double>(i) / kSwipeMoves;
    Json point = touch_at(start_x + (end_x - start_x) * t, start_y + (end_y - start_y) * t);
    auto moving = touch(state, *session, "touchMove", std::move(point));
    if (auto moved = co_await std::move(moving); !moved) co_return fail(std::move(moved.error()));
    auto pausing = browser::sleep_for(kSwipePause);
    co_await std::move(pausing);
  }
  // The list is empty because the finger has lifted: touchEnd carries no remaining points.
  Json none = Json::array();
  auto ending = touch(state, *session, "touchEnd", std::move(none));
  if (auto ended = co_await std::move(ending); !ended) co_return fail(std::move(ended.error()));
  co_return data;
}

awaitable<Result<Json>> handle_input_touch(DaemonState& state, const Json& command) {
  if (!state.browser) co_return fail("Browser not launched");
  auto session = state.browser->active_session_id();
  if (!session) co_return fail(std::move(session.error()));
  const std::string* named = text_member(command, "type");
  std::string type = named ? *named : "touchStart";
  const Json* given = json::member(command, "touchPoints");
  // The points are forwarded as given, without a check of their shape here; an absent key becomes
  // an empty list.
  Json points = given ? *given : Json::array();
  // `type` is passed as a view, so it must stay intact until the send has been awaited; it is
  // moved into the answer only afterwards.
  auto sending = touch(state, *session, type, std::move(points));
  if (auto sent = co_await std::move(sending); !sent) co_return fail(std::move(sent.error()));
  co_return Json{{"dispatched", std::move(type)}};
}

}  // namespace corvane::actions
