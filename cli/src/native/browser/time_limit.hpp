#pragma once
// Racing an operation against a timer: the operation is cancelled when the
// limit passes first. For the room's .cpp files.

#include <chrono>
#include <optional>
#include <type_traits>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace corvane::browser {

namespace detail {
// A timer's wait that ends without throwing when it is cancelled: the timer
// loses most races, and a throw for each would cost more than the race.
inline auto expiry_of(boost::asio::steady_timer& timer) {
  return timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
}

// Runs `operation` and keeps its result in `out` the moment it has it.
template <class T>
boost::asio::awaitable<void> keep_result(boost::asio::awaitable<T> operation, std::optional<T>& out) {
  out.emplace(co_await std::move(operation));
}
}  // namespace detail

// The operation's result, or nothing when `limit` passed first and cancelled
// it. A result the operation has produced is never dropped, even when the
// timer fired in the same turn (a value taken from a queue stays taken).
template <class T>
  requires(!std::is_void_v<T>)
boost::asio::awaitable<std::optional<T>> with_time_limit(boost::asio::awaitable<T> operation,
                                                         std::chrono::steady_clock::duration limit) {
  using namespace boost::asio::experimental::awaitable_operators;
  std::optional<T> result;
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, limit);
  auto kept = detail::keep_result(std::move(operation), result);
  (void)co_await (std::move(kept) || detail::expiry_of(timer));
  co_return result;
}

// True when the operation finished before `limit`.
inline boost::asio::awaitable<bool> finishes_within(boost::asio::awaitable<void> operation,
                                                    std::chrono::steady_clock::duration limit) {
  using namespace boost::asio::experimental::awaitable_operators;
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, limit);
  auto outcome = co_await (std::move(operation) || detail::expiry_of(timer));
  co_return outcome.index() == 0;
}

// Pauses the calling coroutine.
inline boost::asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration pause) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, pause);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

}  // namespace corvane::browser
