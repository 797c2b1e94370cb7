#pragma once
// Runs one coroutine per item at once and waits for all of them: the results
// in item order, whatever order they finished in. A coroutine that ended by
// an exception leaves its slot empty. They run on the caller's strand (every
// coroutine of the runtime has one) and start in item order, each running
// until it first waits before the next starts, so protocol commands they send
// queue on the client's fair write lock in item order. On that strand the
// caller's cancellation reaches each of them at once: on another executor it
// would travel in a queued handler that Boost 1.81's co_spawn points into the
// group's state, which the last coroutine to end frees.
// Include only in .cpp files (Asio).

#include <cstddef>
#include <optional>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace corvane::runtime {

// `make(i)` gives the awaitable<T> of item i.
template <class T, class Make>
boost::asio::awaitable<std::vector<std::optional<T>>> all_at_once(std::size_t count, Make make) {
  namespace asio = boost::asio;
  std::vector<std::optional<T>> results(count);
  if (count == 0) co_return results;
  auto strand = co_await asio::this_coro::executor;
  using Op = decltype(asio::co_spawn(strand, make(std::size_t{0}), asio::deferred));
  std::vector<Op> ops;
  ops.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    auto work = make(i);
    ops.push_back(asio::co_spawn(strand, std::move(work), asio::deferred));
  }
  auto group = asio::experimental::make_parallel_group(std::move(ops));
  auto waiting = group.async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
  auto [order, errors, answers] = co_await std::move(waiting);
  for (std::size_t i = 0; i < count; ++i)
    if (!errors[i]) results[i] = std::move(answers[i]);
  co_return results;
}

}  // namespace corvane::runtime
