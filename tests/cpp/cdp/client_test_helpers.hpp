#pragma once
// Shared by the protocol client's tests: a runtime, bounded waits on it, and
// receiving with a bound.

#include <chrono>
#include <optional>
#include <stdexcept>
#include <utility>
#include <variant>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "cli/src/native/cdp/client.hpp"
#include "cli/src/runtime/runtime.hpp"
#include "tests/support/time_scale.hpp"

namespace corvane::cdp::test {

using namespace std::chrono_literals;

inline boost::asio::awaitable<void> sleep_for(std::chrono::milliseconds duration) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, duration);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

// True when `task` ran to its end within `limit`; past it, the task is
// cancelled. Not a template: the race's machinery is compiled once per unit,
// not once per result type.
inline boost::asio::awaitable<bool> finished_within(std::chrono::milliseconds limit,
                                                    boost::asio::awaitable<void> task) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto timer = sleep_for(limit);
  auto outcome = co_await (std::move(task) || std::move(timer));
  co_return outcome.index() == 0;
}

template <class T>
boost::asio::awaitable<void> keep_result(boost::asio::awaitable<T> task, std::optional<T>& out) {
  out.emplace(co_await std::move(task));
}

// The task's result, or nothing when it ran past `limit`.
template <class T>
boost::asio::awaitable<std::optional<T>> within(std::chrono::milliseconds limit, boost::asio::awaitable<T> task) {
  std::optional<T> result;
  auto kept = keep_result(std::move(task), result);
  auto race = finished_within(limit, std::move(kept));
  (void)co_await std::move(race);
  co_return result;
}

// Runs a task on the runtime from the test thread; throws when it runs past
// `limit` (a safety net, stretched by the test time scale).
template <class T>
T run(runtime::Runtime& rt, boost::asio::awaitable<T> task, std::chrono::milliseconds limit = 60s) {
  auto outcome = runtime::block_on(rt, within(corvane::testing::scaled(limit), std::move(task)));
  if (!outcome) throw std::runtime_error("test task timed out");
  return std::move(*outcome);
}

inline boost::asio::awaitable<bool> done(boost::asio::awaitable<void> task) {
  co_await std::move(task);
  co_return true;
}

inline std::shared_ptr<CdpClient> connect(runtime::Runtime& rt, std::string url, ClientOptions options = {},
                                          HandshakeHeaders headers = {}) {
  auto client = run(rt, CdpClient::connect_with_headers(rt.executor(), std::move(url), std::move(headers), options));
  if (!client) throw std::runtime_error(client.error());
  return *client;
}

// The next broadcast item within `limit`.
template <class Receiver>
auto next(runtime::Runtime& rt, Receiver& receiver, std::chrono::milliseconds limit = 5s) {
  return run(rt, receiver.receive(), limit);
}

}  // namespace corvane::cdp::test
