/*
 * Launches `xdg-open` with the URL and leaves a detached task to collect its exit, so the caller
 * is not held up.
 */
#include "cli/src/native/inspect_server/open_url.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "cli/src/runtime/task.hpp"
#include "cli/src/util/process.hpp"

namespace corvane::inspect_server {

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

// The opener hands the URL to a browser and ends; what it started in its
// group lives on.
asio::awaitable<void> reap(std::shared_ptr<util::ChildProcess> child) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  auto pause = 20ms;
  // Polls with a growing pause: 20, 40, 80, 160, 320 and 640 ms, then 1 s each time. A quick
  // opener is reaped soon and a slow one costs little.
  for (;;) {
    auto ended = child->try_wait();
    // A failed check ends the polling just as an exit does.
    if (!ended || *ended) break;
    timer.expires_after(pause);
    auto [error] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    if (error) co_return;
    pause = std::min(pause * 2, std::chrono::milliseconds(1s));
  }
  child->release_group();
}

}  // namespace

void open_url_in_browser(const asio::any_io_executor& executor, const std::string& url) {
  util::SpawnOptions options;
  options.argv = {"xdg-open", url};
  auto child = util::spawn(options);
  if (!child) {
    fmt::print(stderr, "[inspect] Failed to open browser: {}\n", child.error().reason());
    return;
  }
  // The child moves into shared ownership held by the task, so it stays alive after this function
  // returns.
  runtime::spawn(executor, reap(std::make_shared<util::ChildProcess>(std::move(*child)))).detach();
}

}  // namespace corvane::inspect_server
