#include "cli/src/native/webdriver/appium_manager.hpp"

#include <cmath>
#include <limits>

namespace corvane::webdriver {

using boost::asio::awaitable;
using json::Json;

namespace {

Json finger(Json steps) {
  Json source{{"type", "pointer"},
              {"id", "finger1"},
              {"parameters", {{"pointerType", "touch"}}},
              {"actions", std::move(steps)}};
  return Json{{"actions", Json::array({std::move(source)})}};
}

Json move_to(double x, double y, std::uint64_t duration_ms) {
  return Json{{"type", "pointerMove"}, {"duration", duration_ms}, {"x", action_coordinate(x)}, {"y", action_coordinate(y)}};
}

Json button(std::string_view type) { return Json{{"type", type}, {"button", 0}}; }

}  // namespace

std::int64_t action_coordinate(double value) {
  using Limits = std::numeric_limits<std::int64_t>;
  if (std::isnan(value)) return 0;
  // 2^63 is exactly representable; anything at or above it saturates.
  if (value >= 0x1.0p63) return Limits::max();
  if (value <= -0x1.0p63) return Limits::min();
  return static_cast<std::int64_t>(value);
}

Json tap_actions(double x, double y) {
  return finger(Json::array(
      {move_to(x, y, 0), button("pointerDown"), Json{{"type", "pause"}, {"duration", 100}}, button("pointerUp")}));
}

Json swipe_actions(double start_x, double start_y, double end_x, double end_y, std::uint64_t duration_ms) {
  return finger(Json::array({move_to(start_x, start_y, 0), button("pointerDown"),
                             move_to(end_x, end_y, duration_ms), button("pointerUp")}));
}

awaitable<Result<void>> AppiumManager::tap(double x, double y) const {
  if (!session_id) co_return fail("No active session");
  Json actions = tap_actions(x, y);
  auto sending = client.execute_actions(*session_id, std::move(actions));
  co_return co_await std::move(sending);
}

awaitable<Result<void>> AppiumManager::swipe(double start_x, double start_y, double end_x, double end_y,
                                             std::uint64_t duration_ms) const {
  if (!session_id) co_return fail("No active session");
  Json actions = swipe_actions(start_x, start_y, end_x, end_y, duration_ms);
  auto sending = client.execute_actions(*session_id, std::move(actions));
  co_return co_await std::move(sending);
}

}  // namespace corvane::webdriver
