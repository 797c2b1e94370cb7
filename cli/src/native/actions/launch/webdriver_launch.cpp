/*
 * Starts Safari sessions over WebDriver, on the desktop through a safaridriver child process and
 * on iOS through an Appium server. Each launch prepares its driver or device, creates the session
 * and only then touches the engine state, so an earlier session's state survives a failed attempt.
 * Both finish in enter_webdriver_mode, which installs the page backend and writes the side files.
 * Process handles stay in the state beside the backend, because the server has to outlive the
 * client that talks to it.
 */
#include "cli/src/native/actions/launch/webdriver_launch.hpp"

#include <charconv>
#include <chrono>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "cli/src/native/actions/launch/remote_browsers.hpp"
#include "cli/src/native/actions/launch/side_files.hpp"
#include "cli/src/native/webdriver/ios_devices.hpp"
#include "cli/src/native/webdriver/webdriver_backend.hpp"
#include "cli/src/util/env.hpp"

namespace corvane::actions {

namespace asio = boost::asio;
using asio::awaitable;
using json::Json;

namespace {

// safaridriver is given this long to listen, and up to kSafariDriverLimit
// on a machine too busy for that.
constexpr std::chrono::milliseconds kSafariDriverStart{500};
constexpr std::chrono::seconds kSafariDriverLimit{10};
constexpr std::chrono::milliseconds kSafariDriverProbe{100};  // between connection attempts
constexpr std::chrono::seconds kSafariDriverConnect{1};        // one attempt

// Until the driver listens, exits, or the limit passes; the session request
// then tells which.
awaitable<void> wait_for_safaridriver(webdriver::SafariDriverProcess& driver) {
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer pause(executor, kSafariDriverStart);
  co_await pause.async_wait(asio::use_awaitable);
  // The limit starts after the initial pause. In the worst case the wait is about 11.6 s: 0.5 s of
  // pause, 10 s of limit, then one more 0.1 s pause and a 1 s attempt begun just before the
  // deadline.
  const auto deadline = std::chrono::steady_clock::now() + kSafariDriverLimit;
  for (;;) {
    auto probing = webdriver::port_answers(driver.port, kSafariDriverConnect);
    if (co_await std::move(probing)) co_return;
    // A failed status query is not taken for an exit; polling goes on until the port answers or
    // the deadline passes.
    auto ended = driver.child.try_wait();
    if ((ended && *ended) || std::chrono::steady_clock::now() > deadline) co_return;
    pause.expires_after(kSafariDriverProbe);
    co_await pause.async_wait(asio::use_awaitable);
  }
}

std::optional<std::string> text_of(const Json& command, std::string_view key) {
  const std::string* text = json::text_member(command, key);
  return text ? std::optional<std::string>(*text) : std::nullopt;
}

// The command's port when its low 16 bits are not all zero.
std::optional<std::uint16_t> requested_port(const Json& command) {
  const Json* port = json::member(command, "port");
  // A negative number or a string is treated as no port, and the caller then picks a free one.
  if (!port || !port->is_number_unsigned()) return std::nullopt;
  // Only the low 16 bits count: 70000 becomes 4464, while 65536 becomes 0 and so means no request.
  const auto low = static_cast<std::uint16_t>(port->get<std::uint64_t>() & 0xFFFF);
  if (low == 0) return std::nullopt;
  return low;
}

Result<std::uint16_t> free_loopback_port() {
  asio::io_context io;
  asio::ip::tcp::acceptor listener(io);
  boost::system::error_code ec;
  // Port 0 lets the system choose. Binding is enough to learn the number, and the acceptor closes
  // on return, which leaves the port for safaridriver to listen on.
  const asio::ip::tcp::endpoint any(asio::ip::address_v4::loopback(), 0);
  listener.open(any.protocol(), ec);
  // Open and bind share `ec`, so a failed open skips the bind and its own message is reported.
  if (!ec) listener.bind(any, ec);
  if (ec) return fail(fmt::format("Failed to find free port: {}", ec.message()));
  auto local = listener.local_endpoint(ec);
  if (ec) return fail(fmt::format("Failed to get local address: {}", ec.message()));
  return local.port();
}

// What every WebDriver launch leaves behind once its session exists.
void enter_webdriver_mode(DaemonState& state, webdriver::WebDriverClient client, std::string_view provider) {
  // Call this only with a client whose session exists: the backend takes it over, and the mode
  // switch and files then announce it. The engine is "safari" for both launches; only the provider
  // file tells desktop from iOS.
  state.webdriver_backend = std::make_unique<webdriver::WebDriverBackend>(std::move(client));
  state.webdriver_mode = true;
  state.engine = "safari";
  write_engine_file(state.session, "safari");
  write_provider_file(state.session, provider);
  write_extensions_file(state.session);
  state.pointer = {};
}

}  // namespace

std::uint16_t appium_port() {
  auto text = env::get_non_empty("CORVANE_APPIUM_PORT");
  std::uint16_t port = 0;
  if (text) {
    // The whole text must be a number from 1 to 65535. "4800x", "70000" and "0" all fall back to
    // the default port instead of failing.
    auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), port);
    if (error == std::errc() && end == text->data() + text->size() && port != 0) return port;
  }
  return webdriver::kAppiumPort;
}

awaitable<Result<Json>> launch_safari(const Json& command, DaemonState& state) {
  std::uint16_t port = 0;
  if (auto given = requested_port(command)) {
    port = *given;
  } else {
    auto found = free_loopback_port();
    if (!found) co_return fail(std::move(found.error()));
    port = *found;
  }
  auto driver = webdriver::launch_safaridriver(port);
  if (!driver) co_return fail(std::move(driver.error()));
  auto waiting = wait_for_safaridriver(*driver);
  co_await std::move(waiting);

  webdriver::WebDriverClient client(port);
  Json capabilities{{"browserName", "safari"}};
  auto creating = client.create_session(std::move(capabilities));
  if (auto created = co_await std::move(creating); !created) {
    // Only the new driver is stopped. One from an earlier launch is still in `state` and keeps
    // running.
    driver->kill();
    co_return fail(std::move(created.error()));
  }
  // The old driver is stopped only now that its replacement has a working session, and before the
  // assignment overwrites its handle.
  if (state.safari_driver) state.safari_driver->kill();
  state.safari_driver = std::move(*driver);
  enter_webdriver_mode(state, std::move(client), "safari");
  co_return Json{{"backend", "webdriver"}, {"launched", true}, {"port", port}, {"provider", "safari"}};
}

awaitable<Result<Json>> launch_ios(const Json& command, DaemonState& state) {
  const auto name = text_of(command, "deviceName");
  const auto udid = text_of(command, "udid");
  const auto platform_version = text_of(command, "platformVersion");
  auto device = webdriver::select_device(name, udid);
  if (!device) co_return fail(std::move(device.error()));
  // Real devices are never booted from here, and a simulator that is already "Booted" is used as
  // it is.
  if (!device->is_real && device->state != "Booted") {
    if (auto booted = webdriver::boot_simulator(device->udid); !booted) co_return fail(std::move(booted.error()));
  }
  const std::uint16_t port = appium_port();
  auto connecting = webdriver::AppiumManager::connect_or_launch(port, device->udid);
  auto manager = co_await std::move(connecting);
  if (!manager) co_return fail(std::move(manager.error()));
  Json capabilities = webdriver::build_ios_capabilities(manager->device_udid, device->name, platform_version);
  // A failed session drops the manager, and with it a server it started.
  auto creating = manager->client.create_session(std::move(capabilities));
  if (auto created = co_await std::move(creating); !created) co_return fail(std::move(created.error()));

  // The new manager takes over the earlier one's server before the assignment below discards that
  // manager; otherwise a server it had started would go with it while the new session still needs
  // it.
  if (state.appium) manager->adopt_server_of(*state.appium);
  // The page backend gets its own client for the same session, as the manager keeps the one that
  // created it. The session id must be read before the manager is moved into the state.
  webdriver::WebDriverClient page_client(port, *manager->client.session_id());
  state.appium = std::move(*manager);
  enter_webdriver_mode(state, std::move(page_client), "ios");
  co_return Json{{"backend", "webdriver"},
                 {"device", device->name},
                 {"launched", true},
                 {"provider", "ios"},
                 {"udid", device->udid}};
}

awaitable<Result<Json>> launch_webdriver_backend(const Json& command, DaemonState& state, std::string provider) {
  // Only the chosen launch is called, and every provider other than "ios" goes to desktop Safari.
  // `command` and `state` are passed on by reference, so both must live until the launch has
  // finished.
  auto launching = provider == "ios" ? launch_ios(command, state) : launch_safari(command, state);
  co_return co_await std::move(launching);
}

awaitable<Result<Json>> handle_device_list() {
  // Nothing is awaited, so the listing runs to its end before the coroutine gives up its thread.
  co_return webdriver::to_device_json(webdriver::list_all_devices());
}

}  // namespace corvane::actions
