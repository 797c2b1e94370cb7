// Liveness probes and the orderly close.

#include "cli/src/native/browser/browser_manager.hpp"
#include "cli/src/native/browser/time_limit.hpp"
#include "cli/src/runtime/runtime.hpp"

namespace corvane::browser {

using boost::asio::awaitable;
using namespace std::chrono_literals;

namespace {
constexpr auto kVersionLimit = 3s;
constexpr auto kExitLimit = 5000ms;
constexpr auto kCloseGrace = 2000ms;
}  // namespace

awaitable<bool> BrowserManager::is_connection_alive() {
  // The client's own reply limit, no race: this probe runs before every
  // page command.
  auto version = co_await client->send_command("Browser.getVersion", std::nullopt, std::nullopt, kVersionLimit);
  co_return version.has_value();
}

bool BrowserManager::has_process_exited() { return process && process->has_exited(); }

awaitable<void> BrowserManager::close_with_timeout(std::optional<std::chrono::milliseconds> limit) {
  // A launched browser that does not answer "Browser.close" within the grace
  // (frozen, or busy) will not end by itself: it is killed with its group.
  bool answered = true;
  if (process) {
    auto close = client->send_command_no_params("Browser.close");
    auto grace = limit ? std::min<std::chrono::milliseconds>(*limit, kCloseGrace) : kCloseGrace;
    auto reply = co_await with_time_limit(std::move(close), grace);
    answered = reply && reply->has_value();
  }
  auto closing = client->close();
  (void)co_await finishes_within(std::move(closing), kCloseGrace);
  std::optional<BrowserProcess> ended = std::exchange(process, std::nullopt);
  if (!ended) co_return;
  try {
    auto wait = [&ended, answered] {
      ended->wait_or_kill(answered ? kExitLimit : std::chrono::milliseconds(0));
      ended.reset();
    };
    co_await runtime::run_blocking(*runtime_, wait);
  } catch (const std::exception&) {
    // The process record still goes with `ended`, which kills it.
  }
}

}  // namespace corvane::browser
