#pragma once
// Two protocol exchanges in one round trip: both commands are written at
// once, in argument order, and both replies are awaited. Include only in .cpp
// files (Asio).

#include <exception>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace corvane::browser {

// The caller's strand runs both: the first runs until it waits (its command
// queued on the client's fair write lock) before the second starts. There the
// caller's cancellation reaches them at once (see runtime/all_at_once.hpp).
template <class A, class B>
boost::asio::awaitable<std::pair<A, B>> written_together(boost::asio::awaitable<A> first,
                                                         boost::asio::awaitable<B> second) {
  namespace asio = boost::asio;
  auto strand = co_await asio::this_coro::executor;
  auto group = asio::experimental::make_parallel_group(asio::co_spawn(strand, std::move(first), asio::deferred),
                                                       asio::co_spawn(strand, std::move(second), asio::deferred));
  auto [order, first_error, a, second_error, b] =
      co_await group.async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
  if (first_error) std::rethrow_exception(first_error);
  if (second_error) std::rethrow_exception(second_error);
  co_return std::pair<A, B>{std::move(a), std::move(b)};
}

}  // namespace corvane::browser
