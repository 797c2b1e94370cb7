#pragma once
// Racing an operation against a timer: the operation is cancelled (and its
// outcome dropped) when the limit passes first. For the room's .cpp files.

#include <chrono>
#include <optional>
#include <type_traits>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace corvane::browser {

// The operation's result, or nothing when `limit` passed first.
template <class T>
  requires(!std::is_void_v<T>)
boost::asio::awaitable<std::optional<T>> with_time_limit(boost::asio::awaitable<T> operation,
                                                         std::chrono::steady_clock::duration limit) {
  using namespace boost::asio::experimental::awaitable_operators;
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, limit);
  auto outcome = co_await (std::move(operation) || timer.async_wait(boost::asio::use_awaitable));
  if (outcome.index() == 0) co_return std::move(std::get<0>(outcome));
  co_return std::nullopt;
}

// True when the operation finished before `limit`.
inline boost::asio::awaitable<bool> finishes_within(boost::asio::awaitable<void> operation,
                                                    std::chrono::steady_clock::duration limit) {
  using namespace boost::asio::experimental::awaitable_operators;
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, limit);
  auto outcome = co_await (std::move(operation) || timer.async_wait(boost::asio::use_awaitable));
  co_return outcome.index() == 0;
}

// Pauses the calling coroutine.
inline boost::asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration pause) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, pause);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

}  // namespace corvane::browser
