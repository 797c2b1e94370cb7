#pragma once
// Helpers for the runtime tests: bounded runs and short sleeps.

#include "cli/src/runtime/runtime.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

namespace corvane::runtime::testing {

using namespace std::chrono_literals;
using boost::asio::awaitable;
using boost::asio::use_awaitable;
using namespace boost::asio::experimental::awaitable_operators;

inline awaitable<void> sleep_for(std::chrono::milliseconds d) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, d);
  co_await timer.async_wait(use_awaitable);
}

// Runs `task` on `rt` from the test thread; fails the test when it takes
// longer than `limit`.
inline void run(Runtime& rt, awaitable<void> task, std::chrono::milliseconds limit = 20s) {
  auto bounded = [](awaitable<void> t, std::chrono::milliseconds limit) -> awaitable<bool> {
    auto r = co_await (std::move(t) || sleep_for(limit));
    co_return r.index() == 0;
  };
  EXPECT_TRUE(block_on(rt, bounded(std::move(task), limit))) << "timed out";
}

// Polls `done` every millisecond, for at most `limit`.
inline awaitable<bool> eventually(std::function<bool()> done, std::chrono::milliseconds limit = 5s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) co_return false;
    co_await sleep_for(1ms);
  }
  co_return true;
}

}  // namespace corvane::runtime::testing
