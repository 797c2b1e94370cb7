/*
 * Connects to an Appium server on a local port, starting one when none answers, and sends touch
 * gestures through its WebDriver session. connect_or_launch probes, launches and waits; the
 * manager holds a child process only if it started one or took it over from an earlier manager.
 * Gestures need an active session: free functions build them as JSON and the client sends them.
 * Closing ends the session first and then the server it owns.
 */
#include "cli/src/native/webdriver/appium_manager.hpp"

#include <cmath>
#include <limits>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

namespace corvane::webdriver {

namespace asio = boost::asio;
using asio::awaitable;
using json::Json;

namespace {

constexpr std::chrono::seconds kProbeLimit{2};
constexpr std::chrono::milliseconds kProbePause{500};

// The steps run one after another on a single touch pointer, so a gesture is a flat list.
Json finger(Json steps) {
  Json source{{"type", "pointer"},
              {"id", "finger1"},
              {"parameters", {{"pointerType", "touch"}}},
              {"actions", std::move(steps)}};
  return Json{{"actions", Json::array({std::move(source)})}};
}

Json move_to(double x, double y, std::uint64_t duration_ms) {
  return Json{{"type", "pointerMove"},
              {"duration", duration_ms},
              {"x", action_coordinate(x)},
              {"y", action_coordinate(y)}};
}

Json button(std::string_view type) { return Json{{"type", type}, {"button", 0}}; }

std::expected<util::ChildProcess, util::SpawnError> start(std::vector<std::string> argv, std::uint16_t port) {
  util::SpawnOptions options;
  options.argv = std::move(argv);
  options.argv.insert(options.argv.end(), {"--address", "127.0.0.1", "--port", std::to_string(port)});
  options.stdin_mode = util::Stdio::null;
  options.stdout_mode = util::Stdio::null;
  options.stderr_mode = util::Stdio::null;
  return util::spawn(options);
}

}  // namespace

// Fractions are cut toward zero: 12.9 gives 12 and -3.7 gives -3. The checks come before the cast
// because converting NaN or an out-of-range double is undefined; infinities saturate too.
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

// The first move places the finger at once; `duration_ms` belongs to the second, made with the
// finger down, so it sets the swipe's speed.
Json swipe_actions(double start_x, double start_y, double end_x, double end_y, std::uint64_t duration_ms) {
  return finger(Json::array({move_to(start_x, start_y, 0), button("pointerDown"),
                             move_to(end_x, end_y, duration_ms), button("pointerUp")}));
}

Json build_ios_capabilities(const std::optional<std::string>& udid, const std::optional<std::string>& device_name,
                            const std::optional<std::string>& platform_version) {
  Json capabilities{{"platformName", "iOS"},
                    {"appium:automationName", "XCUITest"},
                    {"browserName", "Safari"},
                    {"appium:noReset", true},
                    {"appium:deviceName", device_name.value_or("iPhone")}};
  // Left out rather than sent empty when not given, as is the udid; only the device name has a
  // default.
  if (platform_version) capabilities["appium:platformVersion"] = *platform_version;
  if (udid) capabilities["appium:udid"] = *udid;
  return capabilities;
}

// The program itself first: npx without a local package exits at once, which
// would hide an `appium` installed on PATH.
Result<util::ChildProcess> launch_appium(std::uint16_t port) {
  // Only a failed spawn leads on to npx. An appium that starts and then exits is noticed later by
  // wait_for_appium.
  if (auto direct = start({"appium"}, port)) return std::move(*direct);
  auto through_npx = start({"npx", "--no-install", "appium"}, port);
  if (!through_npx)
    return fail(fmt::format("Failed to launch Appium. Install it with: npm install -g appium. Error: {}",
                            through_npx.error().reason()));
  return std::move(*through_npx);
}

awaitable<bool> is_appium_running(std::uint16_t port) {
  auto probing = port_answers(port, kProbeLimit);
  co_return co_await std::move(probing);
}

awaitable<Result<void>> wait_for_appium(std::uint16_t port, std::chrono::milliseconds limit,
                                        util::ChildProcess* started) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto executor = co_await asio::this_coro::executor;
  for (;;) {
    // Checked only between rounds, so the wait can overrun `limit` by about one probe and one
    // pause.
    if (std::chrono::steady_clock::now() > deadline) co_return fail("Timeout waiting for Appium to start");
    auto probing = is_appium_running(port);
    if (co_await std::move(probing)) co_return Result<void>{};
    // `started` may be null when there is no child to watch. A child that has exited ends the wait
    // early instead of using up the limit.
    if (started) {
      auto ended = started->try_wait();
      if (ended && *ended)
        co_return fail(fmt::format("Appium exited before it answered on port {}: {}", port, (*ended)->describe()));
    }
    asio::steady_timer pause(executor, kProbePause);
    co_await pause.async_wait(asio::use_awaitable);
  }
}

awaitable<Result<AppiumManager>> AppiumManager::connect_or_launch(std::uint16_t port,
                                                                  std::optional<std::string> device_udid,
                                                                  std::chrono::milliseconds start_limit) {
  WebDriverClient client(port);
  auto probing = is_appium_running(port);
  // A server that already answers is not owned: `process` stays empty, so close leaves it running.
  if (co_await std::move(probing)) co_return AppiumManager{std::move(client), std::move(device_udid), std::nullopt};
  auto started = launch_appium(port);
  if (!started) co_return fail(std::move(started.error()));
  // A server that does not come up goes with `started` when this returns.
  auto waiting = wait_for_appium(port, start_limit, &*started);
  if (auto ready = co_await std::move(waiting); !ready) co_return fail(std::move(ready.error()));
  co_return AppiumManager{std::move(client), std::move(device_udid), std::move(*started)};
}

// Takes over the earlier manager's server only when this one has none, both use the same base URL
// and a successful poll shows the child still running. The exchange empties the earlier manager,
// so just one of them will stop the server.
void AppiumManager::adopt_server_of(AppiumManager& earlier) {
  if (process || !earlier.process || earlier.client.base_url() != client.base_url()) return;
  auto ended = earlier.process->try_wait();
  if (ended && !*ended) process = std::exchange(earlier.process, std::nullopt);
}

awaitable<Result<void>> AppiumManager::tap(double x, double y) const {
  const auto& session = client.session_id();
  if (!session) co_return fail("No active session");
  Json actions = tap_actions(x, y);
  auto sending = client.execute_actions(*session, std::move(actions));
  co_return co_await std::move(sending);
}

awaitable<Result<void>> AppiumManager::swipe(double start_x, double start_y, double end_x, double end_y,
                                             std::uint64_t duration_ms) const {
  const auto& session = client.session_id();
  if (!session) co_return fail("No active session");
  Json actions = swipe_actions(start_x, start_y, end_x, end_y, duration_ms);
  auto sending = client.execute_actions(*session, std::move(actions));
  co_return co_await std::move(sending);
}

awaitable<void> AppiumManager::close() {
  // The session is deleted while the server can still answer. The exchange empties `process`, so a
  // second close finds no server to kill.
  auto ending = client.delete_session();
  co_await std::move(ending);
  if (auto server = std::exchange(process, std::nullopt)) (void)server->kill_and_wait_group();
}

}  // namespace corvane::webdriver
