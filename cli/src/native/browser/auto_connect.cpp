// Auto-connect to a running Chrome.

#include "cli/src/native/browser/auto_connect.hpp"

#include <array>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "cli/src/native/browser/browser_manager.hpp"
#include "cli/src/native/cdp/chrome.hpp"
#include "cli/src/native/cdp/discovery.hpp"

namespace corvane::browser {

using boost::asio::awaitable;
using namespace std::chrono_literals;

namespace {
constexpr auto kProbeLimit = 2000ms;
constexpr auto kDiscoveryStepLimit = 2000ms;
constexpr const char* kLoopback = "127.0.0.1";
}  // namespace

awaitable<bool> verify_ws_endpoint(std::string url, std::chrono::milliseconds limit) {
  // Why the endpoint did not answer is dropped; the caller only has to decide whether to fall
  // back.
  auto answered = co_await cdp::discover_cdp_ws(std::move(url), limit);
  co_return answered.has_value();
}

awaitable<Result<std::string>> resolve_cdp_from_active_port(std::uint16_t port, std::string path) {
  // The format puts nothing between port and path, so the path must bring its own leading slash.
  std::string candidate = fmt::format("ws://{}:{}{}", kLoopback, port, path);
  if (co_await verify_ws_endpoint(candidate, kProbeLimit)) co_return candidate;
  // The recorded path may be out of date while a browser still listens on the port, so the port
  // alone is asked before giving up.
  co_return co_await cdp::discover_cdp_url_with_timeout(kLoopback, port, std::nullopt, kDiscoveryStepLimit);
}

awaitable<Result<std::string>> auto_connect_cdp() {
  for (const auto& dir : cdp::get_chrome_user_data_dirs()) {
    auto active = cdp::read_devtools_active_port(dir);
    if (!active) continue;
    auto url = co_await resolve_cdp_from_active_port(active->port, active->path);
    // The first directory that leads to an answering browser wins, and later ones are not looked
    // at.
    if (url) co_return url;
    // Left behind by a browser that has quit.
    std::error_code ignored;
    // Reached only after both the recorded path and discovery on the port have failed. Removing
    // the file spares the next search the same wait; if that fails, the search goes on, as this
    // overload reports through the error code.
    std::filesystem::remove(dir / "DevToolsActivePort", ignored);
  }
  static constexpr std::array<std::uint16_t, 2> kFallbackPorts{9222, 9229};
  // Tried in order when no port file led to a browser, which also finds one whose data directory
  // is not among those listed.
  for (std::uint16_t port : kFallbackPorts) {
    auto url = co_await cdp::discover_cdp_url_with_timeout(kLoopback, port, std::nullopt, kDiscoveryStepLimit);
    if (url) co_return url;
  }
  co_return fail("No running Chrome instance found. Launch Chrome with --remote-debugging-port or use --cdp.");
}

awaitable<Result<BrowserManager>> BrowserManager::connect_auto(runtime::Runtime& runtime) {
  auto url = co_await auto_connect_cdp();
  if (!url) co_return fail(url.error());
  co_return co_await connect_cdp_inner(runtime, std::move(*url), std::nullopt, false);
}

}  // namespace corvane::browser
