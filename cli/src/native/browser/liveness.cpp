// Liveness probes and the orderly close.

#include "cli/src/native/browser/browser_manager.hpp"
#include "cli/src/native/browser/time_limit.hpp"
#include "cli/src/runtime/runtime.hpp"

namespace corvane::browser {

using boost::asio::awaitable;
using namespace std::chrono_literals;

namespace {
constexpr auto kProbeLimit = 3s;
constexpr auto kExitLimit = 5000ms;
}  // namespace

awaitable<bool> BrowserManager::is_connection_alive() {
  auto version = co_await with_time_limit(client->send_command_no_params("Browser.getVersion"), kProbeLimit);
  co_return version && version->has_value();
}

bool BrowserManager::has_process_exited() { return process && process->has_exited(); }

awaitable<void> BrowserManager::close_with_timeout(std::optional<std::chrono::milliseconds> limit) {
  if (process) {
    auto close = client->send_command_no_params("Browser.close");
    if (limit) {
      (void)co_await with_time_limit(std::move(close), *limit);
    } else {
      (void)co_await std::move(close);
    }
  }
  co_await client->close();
  std::optional<BrowserProcess> ended = std::exchange(process, std::nullopt);
  if (!ended) co_return;
  try {
    auto wait = [&ended] {
      ended->wait_or_kill(kExitLimit);
      ended.reset();
    };
    co_await runtime::run_blocking(*runtime_, wait);
  } catch (const std::exception&) {
    // The process record still goes with `ended`, which kills it.
  }
}

}  // namespace corvane::browser
