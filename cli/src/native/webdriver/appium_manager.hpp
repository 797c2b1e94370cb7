#pragma once
// The Appium server of a session on iOS Safari: found answering on its
// loopback port or started from a local installation, its WebDriver client
// and session, and the touch gestures sent as W3C pointer actions.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "cli/src/native/webdriver/webdriver_client.hpp"
#include "cli/src/util/json.hpp"
#include "cli/src/util/process.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::webdriver {

inline constexpr std::uint16_t kAppiumPort = 4723;
inline constexpr std::chrono::seconds kAppiumStartLimit{30};

// A coordinate as the driver takes it: truncated toward zero, saturating at
// the signed 64-bit limits (not-a-number: 0).
std::int64_t action_coordinate(double value);

// The action document of one touch pointer "finger1": a tap at (x, y) held
// 100 ms, or a swipe from start to end over `duration_ms`.
json::Json tap_actions(double x, double y);
json::Json swipe_actions(double start_x, double start_y, double end_x, double end_y, std::uint64_t duration_ms);

// Safari on iOS through XCUITest: platform, automation and browser, the
// device name ("iPhone" when none), and the platform version and UDID when
// given.
json::Json build_ios_capabilities(const std::optional<std::string>& udid, const std::optional<std::string>& device_name,
                                  const std::optional<std::string>& platform_version);

// Appium from this machine's installation, listening on 127.0.0.1 only:
// `appium` from PATH, else `npx --no-install appium`, with "--address
// 127.0.0.1 --port {port}" and its standard streams on the null device. Not
// waited for. Fails with "Failed to launch Appium. Install it with: npm
// install -g appium. Error: {}" (the error of the npx start).
Result<util::ChildProcess> launch_appium(std::uint16_t port);
// A TCP connection to 127.0.0.1:{port} within 2 s.
boost::asio::awaitable<bool> is_appium_running(std::uint16_t port);
// Probes every 500 ms until the port answers, `limit` passes ("Timeout
// waiting for Appium to start") or `started` exits first ("Appium exited
// before it answered on port {}: {status}").
boost::asio::awaitable<Result<void>> wait_for_appium(std::uint16_t port, std::chrono::milliseconds limit,
                                                     util::ChildProcess* started);

struct AppiumManager {
  WebDriverClient client;
  std::optional<std::string> device_udid;
  // The server when this engine started it: killed and reaped with the
  // manager. None when one was answering already.
  std::optional<util::ChildProcess> process;

  // The server answering on `port` (owned by nobody here), else one started
  // and waited for up to `start_limit`; one that does not come up is killed
  // and reaped.
  static boost::asio::awaitable<Result<AppiumManager>> connect_or_launch(
      std::uint16_t port, std::optional<std::string> device_udid,
      std::chrono::milliseconds start_limit = kAppiumStartLimit);
  // When this manager found a server answering that `earlier` had started,
  // it takes that process over: dropping `earlier` then leaves it running.
  void adopt_server_of(AppiumManager& earlier);

  // Fail with "No active session" without a session, else as
  // WebDriverClient::execute_actions.
  boost::asio::awaitable<Result<void>> tap(double x, double y) const;
  boost::asio::awaitable<Result<void>> swipe(double start_x, double start_y, double end_x, double end_y,
                                             std::uint64_t duration_ms) const;
  // Deletes the session (errors ignored), then kills and reaps a server this
  // engine started.
  boost::asio::awaitable<void> close();
};

}  // namespace corvane::webdriver
