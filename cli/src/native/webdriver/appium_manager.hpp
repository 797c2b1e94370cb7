#pragma once
// The Appium side of a session on iOS Safari: its driver client and
// WebDriver session, and the touch gestures sent as W3C pointer actions.

#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "cli/src/native/webdriver/webdriver_client.hpp"
#include "cli/src/util/json.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::webdriver {

// A coordinate as the driver takes it: truncated toward zero, saturating at
// the signed 64-bit limits (not-a-number: 0).
std::int64_t action_coordinate(double value);

// The action document of one touch pointer "finger1": a tap at (x, y) held
// 100 ms, or a swipe from start to end over `duration_ms`.
json::Json tap_actions(double x, double y);
json::Json swipe_actions(double start_x, double start_y, double end_x, double end_y, std::uint64_t duration_ms);

struct AppiumManager {
  WebDriverClient client;
  std::optional<std::string> session_id;  // none before a session was made or after it ended

  // Fail with "No active session" without a session, else as
  // WebDriverClient::execute_actions.
  boost::asio::awaitable<Result<void>> tap(double x, double y) const;
  boost::asio::awaitable<Result<void>> swipe(double start_x, double start_y, double end_x, double end_y,
                                             std::uint64_t duration_ms) const;
};

}  // namespace corvane::webdriver
