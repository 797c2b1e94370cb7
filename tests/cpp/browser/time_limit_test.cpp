// Racing with a time limit never loses what the operation has taken.

#include "cli/src/native/browser/time_limit.hpp"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "cli/src/runtime/broadcast.hpp"
#include "cli/src/runtime/runtime.hpp"

namespace corvane::browser {
namespace {

using namespace std::chrono_literals;
using Channel = runtime::Broadcast<int>;

// The limit is worked out from the absolute time when the coroutine starts, so time spent getting
// there is not added to it. The receiver is taken by reference, so the caller can still look into
// its queue afterwards.
boost::asio::awaitable<std::optional<Channel::Received>> receive_until(Channel::Receiver& receiver,
                                                                       std::chrono::steady_clock::time_point at) {
  auto receive = receiver.receive();
  auto limited = with_time_limit(std::move(receive), at - std::chrono::steady_clock::now());
  co_return co_await std::move(limited);
}

// A value sent just when the limit passes is either returned or still queued.
TEST(TimeLimit, AValueArrivingAtTheLimitIsNeverLost) {
  runtime::Runtime rt{{.worker_threads = 2, .blocking_threads = 1}};
  constexpr int kRounds = 1500;
  int returned = 0, queued = 0, lost = 0;
  for (int round = 0; round < kRounds; ++round) {
    Channel channel(4);
    auto receiver = channel.subscribe();
    // The offset runs from 300 to 339 µs, for example 305 µs in round 85, which spreads the send
    // over slightly different moments around the limit.
    const auto at = std::chrono::steady_clock::now() + 300us + std::chrono::microseconds(round % 40);
    std::thread sender([&] {
      std::this_thread::sleep_until(at);
      channel.send(round);
    });
    auto outcome = runtime::block_on(rt, receive_until(receiver, at));
    // Joining first ensures that the value has been sent before the queue is checked. Otherwise a
    // late send would be counted as lost.
    sender.join();
    if (outcome) {
      ASSERT_TRUE(*outcome);
      EXPECT_EQ(***outcome, round);
      ++returned;
    } else if (auto left = receiver.try_receive()) {
      EXPECT_EQ(**left, round);
      ++queued;
    } else {
      ++lost;
    }
  }
  EXPECT_EQ(lost, 0) << returned << " returned, " << queued << " still queued";
}

}  // namespace
}  // namespace corvane::browser
