/*
 * Checks four ways for coroutines to pass values: a single value once, a bounded queue shared by
 * many tasks, a broadcast to all current subscribers, and a watch that keeps just the latest
 * value. Tests that need waiting run a coroutine on a Runtime and spawn further tasks from it,
 * while the others use the non-waiting calls directly. Much of the checking is about what closing
 * does to those who wait, and whether a cancelled receive can cost a value. Tasks that borrow
 * locals of the test coroutine are joined before those locals go away.
 */
#include "cli/src/runtime/bounded_queue.hpp"
#include "cli/src/runtime/broadcast.hpp"
#include "cli/src/runtime/oneshot.hpp"
#include "cli/src/runtime/task.hpp"
#include "cli/src/runtime/watch.hpp"
#include "tests/cpp/runtime/test_support.hpp"

#include <atomic>
#include <set>
#include <string>
#include <vector>

namespace corvane::runtime {
namespace {

using namespace testing;

// ---- OneShot

TEST(OneShot, DeliversTheValueOrReportsTheDroppedSender) {
  Runtime rt;
  run(rt, []() -> awaitable<void> {
    auto [tx, rx] = OneShot<std::string>::create();
    // Nobody is receiving yet, so the first value is stored until the receive below. The second
    // send is refused because the channel carries one value.
    EXPECT_TRUE(tx.send("reply"));
    EXPECT_FALSE(tx.send("second"));
    EXPECT_EQ(co_await rx.receive(), "reply");
    EXPECT_EQ(co_await rx.receive(), std::nullopt);  // already taken

    auto [tx2, rx2] = OneShot<int>::create();
    auto ex = co_await boost::asio::this_coro::executor;
    // State is passed as parameters because those are kept in the coroutine's frame. Captures
    // would belong to the lambda object, a temporary that is gone by the time the task resumes.
    auto dropper = spawn(ex, [](OneShot<int>::Sender tx) -> awaitable<void> {
      co_await sleep_for(5ms);  // the receiver is parked by now; tx drops here
    }(std::move(tx2)));
    EXPECT_EQ(co_await rx2.receive(), std::nullopt);
  }());
}

// Needs no Runtime, since sending and asking for the closed state don't wait.
TEST(OneShot, SendFailsOnceTheReceiverIsGone) {
  auto [tx, rx] = OneShot<int>::create();
  EXPECT_FALSE(tx.is_closed());
  { auto gone = std::move(rx); }
  EXPECT_TRUE(tx.is_closed());
  EXPECT_FALSE(tx.send(1));
}

TEST(OneShot, CancelledReceiveKeepsTheSenderWorking) {
  Runtime rt;
  run(rt, []() -> awaitable<void> {
    auto [tx, rx] = OneShot<int>::create();
    // The operator waits for whichever side finishes first and cancels the other. Index 1 means
    // that the timer won, so the receive was cancelled while it was parked.
    auto r = co_await (rx.receive() || sleep_for(2ms));
    EXPECT_EQ(r.index(), 1u);
    EXPECT_TRUE(tx.send(7));
    // The same receiver is used again: the cancelled wait neither closed the channel nor used up
    // its one value.
    EXPECT_EQ(co_await rx.receive(), 7);
  }());
}

// A receive cancelled while the value arrives: the value is either received
// or still there afterwards, never lost.
TEST(OneShot, ValueRacingACancellationIsNeverLost) {
  // Several workers let the send and the cancellation overlap for real.
  Runtime rt({.worker_threads = 4});
  run(rt, []() -> awaitable<void> {
    auto ex = co_await boost::asio::this_coro::executor;
    for (int i = 0; i < 300; ++i) {
      auto [tx, rx] = OneShot<int>::create();
      std::optional<int> got;
      // The receiver end is borrowed, not moved in, because the test needs it again once the task
      // has ended.
      auto receiver = spawn(ex, [](OneShot<int>::Receiver& rx, std::optional<int>& got) -> awaitable<void> {
        got = co_await rx.receive();
      }(rx, got));
      auto sender = spawn(ex, [](OneShot<int>::Sender tx, int i) -> awaitable<void> {
        tx.send(i);
        co_return;
      }(std::move(tx), i));
      receiver.cancel();
      // Both joins come before got is read. Without the first, the task could still be writing it;
      // without the second, the value might not have been sent yet when try_receive looks.
      co_await receiver.join();
      co_await sender.join();
      // An empty got means the cancellation won, so the value must still be in the channel.
      if (!got) got = rx.try_receive();
      EXPECT_EQ(got, i);
    }
  }());
}

// ---- BoundedQueue

TEST(BoundedQueue, TrySendReportsFullAndClosed) {
  BoundedQueue<int> q(2);
  EXPECT_EQ(q.try_send(1), TrySend::sent);
  EXPECT_EQ(q.try_send(2), TrySend::sent);
  EXPECT_EQ(q.try_send(3), TrySend::full);
  EXPECT_EQ(q.size(), 2u);
  q.close();
  // The queue still holds 1 and 2 and so is full as well as closed; closed is what gets reported.
  EXPECT_EQ(q.try_send(4), TrySend::closed);
  EXPECT_EQ(q.try_receive(), 1);  // what was queued stays
  EXPECT_EQ(q.try_receive(), 2);
  EXPECT_EQ(q.try_receive(), std::nullopt);
}

TEST(BoundedQueue, SendWaitsForRoomAndReceiveDrainsAfterClose) {
  Runtime rt;
  run(rt, []() -> awaitable<void> {
    BoundedQueue<int> q(1);
    auto ex = co_await boost::asio::this_coro::executor;
    std::atomic<int> sent = 0;
    // With room for one item, 0 goes in at once and the send of 1 parks until the loop below takes
    // 0 out.
    auto producer = spawn(ex, [](BoundedQueue<int>& q, std::atomic<int>& sent) -> awaitable<void> {
      for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(co_await q.send(i));
        ++sent;
      }
      // Closing comes after the last send has succeeded, so the consumer still gets what is queued
      // before its receive returns nothing and ends the loop.
      q.close();
    }(q, sent));
    // Gives the producer time to fill the queue and park before the counter is checked.
    co_await sleep_for(5ms);
    EXPECT_EQ(sent.load(), 1);  // the second send waits for room
    std::vector<int> got;
    while (auto v = co_await q.receive()) got.push_back(*v);
    EXPECT_EQ(got, (std::vector<int>{0, 1, 2}));
    co_await producer.join();
  }());
}

TEST(BoundedQueue, CloseWakesWaitingReceiversAndSenders) {
  Runtime rt;
  run(rt, []() -> awaitable<void> {
    auto ex = co_await boost::asio::this_coro::executor;
    BoundedQueue<int> empty(1);
    auto receiver = spawn(ex, [](BoundedQueue<int>& q) -> awaitable<void> {
      EXPECT_EQ(co_await q.receive(), std::nullopt);
    }(empty));
    BoundedQueue<int> full(1);
    // Fills the one place, so the send below has to wait.
    full.try_send(0);
    auto sender = spawn(ex, [](BoundedQueue<int>& q) -> awaitable<void> {
      EXPECT_FALSE(co_await q.send(1));
    }(full));
    // Lets both tasks park first, as the test is about waking waiters and not about calls made
    // after the close.
    co_await sleep_for(5ms);
    empty.close();
    full.close();
    co_await receiver.join();
    co_await sender.join();
    // The refused 1 was not added, and the 0 queued before the close can still be taken.
    EXPECT_EQ(full.try_receive(), 0);
  }());
}

TEST(BoundedQueue, CancelledSenderPassesItsPlaceOn) {
  Runtime rt;
  run(rt, []() -> awaitable<void> {
    auto ex = co_await boost::asio::this_coro::executor;
    BoundedQueue<int> q(1);
    q.try_send(0);
    // The queue already holds 0, so this sender parks with 1 at the head of the line.
    auto first = spawn(ex, [](BoundedQueue<int>& q) -> awaitable<void> { co_await q.send(1); }(q));
    // The pauses fix the order of arrival: first waits ahead of second.
    co_await sleep_for(2ms);
    auto second = spawn(ex, [](BoundedQueue<int>& q) -> awaitable<void> { co_await q.send(2); }(q));
    co_await sleep_for(2ms);
    first.cancel();
    // Waits until the cancelled sender has ended, so the place freed by the next receive has to go
    // to second. If it went to the cancelled one, the join of second would hang.
    co_await first.join();
    EXPECT_EQ(co_await q.receive(), 0);
    co_await second.join();
    EXPECT_EQ(co_await q.receive(), 2);
    EXPECT_EQ(q.size(), 0u);
  }());
}

// Receivers cancelled while items arrive: every item is received by its
// receiver or stays queued, once.
TEST(BoundedQueue, CancelledReceiveLosesNoItem) {
  Runtime rt({.worker_threads = 4});
  run(rt, []() -> awaitable<void> {
    auto ex = co_await boost::asio::this_coro::executor;
    BoundedQueue<int> q(4);
    std::multiset<int> got;
    for (int i = 0; i < 500; ++i) {
      // Declared per round and written by the task, so it is read only after the join.
      std::optional<int> received;
      auto receiver = spawn(ex, [](BoundedQueue<int>& q, std::optional<int>& received) -> awaitable<void> {
        received = co_await q.receive();
      }(q, received));
      auto sender = spawn(ex, [](BoundedQueue<int>& q, int i) -> awaitable<void> {
        co_await q.send(i);
      }(q, i));
      receiver.cancel();
      co_await receiver.join();
      co_await sender.join();
      // What arrives in a round need not be that round's item, since an earlier one may still be
      // queued. That is why the values are collected and judged at the end.
      if (received) got.insert(*received);
    }
    while (auto v = q.try_receive()) got.insert(*v);
    // The total alone could hide one lost item behind one delivered twice; the count of distinct
    // values rules that out.
    EXPECT_EQ(got.size(), 500u);
    EXPECT_EQ(std::set<int>(got.begin(), got.end()).size(), 500u);
  }());
}

TEST(BoundedQueue, ManyProducersAndConsumersDeliverEachItemOnce) {
  Runtime rt({.worker_threads = 4});
  run(rt, []() -> awaitable<void> {
    auto ex = co_await boost::asio::this_coro::executor;
    BoundedQueue<int> q(8);
    constexpr int kProducers = 6, kEach = 2000;
    // One counter per item, indexed by the item's own value p * kEach + i: producer 2 sends 4005
    // at i = 5. The 12000 counters are made at full size because atomics can't be moved when a
    // vector grows.
    std::vector<std::atomic<int>> seen(kProducers * kEach);
    std::vector<TaskHandle> tasks;
    for (int p = 0; p < kProducers; ++p) {
      tasks.push_back(spawn(ex, [](BoundedQueue<int>& q, int p) -> awaitable<void> {
        for (int i = 0; i < kEach; ++i) {
          // Every third item tries the non-waiting send first. If the queue is full it falls
          // through to the waiting send, so either path delivers the item once.
          if (i % 3 == 0 && q.try_send(p * kEach + i) == TrySend::sent) continue;
          EXPECT_TRUE(co_await q.send(p * kEach + i));
        }
      }(q, p)));
    }
    std::vector<TaskHandle> consumers;
    for (int c = 0; c < 3; ++c) {
      consumers.push_back(spawn(ex, [](BoundedQueue<int>& q, std::vector<std::atomic<int>>& seen) -> awaitable<void> {
        while (auto v = co_await q.receive()) ++seen[*v];
      }(q, seen)));
    }
    // The order matters: the producers finish, then the queue closes, then the consumers drain it
    // and end. Closing sooner would refuse sends, and without the close the consumers would wait
    // for ever.
    for (auto& t : tasks) co_await t.join();
    q.close();
    for (auto& c : consumers) co_await c.join();
    int wrong = 0;
    // Counts lost items (0) and repeated ones (2 or more) alike.
    for (auto& s : seen) wrong += s.load() != 1;
    EXPECT_EQ(wrong, 0);
  }());
}

// ---- Broadcast

TEST(Broadcast, ReceiverThatFellBehindGetsTheLagCountThenTheOldestHeld) {
  Broadcast<int> bus(4);
  auto rx = bus.subscribe();
  // Ten values go through four slots: 0 to 5 are overwritten and 6 to 9 are held, hence the 6
  // missed.
  for (int i = 0; i < 10; ++i) bus.send(i);
  // The lag comes back once, as an error in place of a value. It also moves the receiver on to the
  // oldest value held, so the next read gives 6.
  auto first = rx.try_receive();
  ASSERT_FALSE(first);
  EXPECT_TRUE(first.error().lagged());
  EXPECT_EQ(first.error().missed, 6u);
  for (int want = 6; want < 10; ++want) {
    auto v = rx.try_receive();
    ASSERT_TRUE(v);
    // The first star opens the result, the second the shared pointer to the stored value.
    EXPECT_EQ(**v, want);
  }
  EXPECT_TRUE(rx.try_receive().error().empty());
}

TEST(Broadcast, ValuesAreSharedAndSeenOnlyAfterSubscribing) {
  Broadcast<std::string> bus(8);
  // send returns the number of receivers it reached, and having none is not an error.
  EXPECT_EQ(bus.send("before anyone"), 0u);
  auto a = bus.subscribe();
  auto b = bus.subscribe();
  EXPECT_EQ(bus.receiver_count(), 2u);
  EXPECT_EQ(bus.send("event"), 2u);
  auto va = a.try_receive();
  auto vb = b.try_receive();
  ASSERT_TRUE(va && vb);
  EXPECT_EQ(va->get(), vb->get());  // one stored value, not copies
  EXPECT_EQ(**va, "event");
  // A new subscription starts behind the newest value, so the "event" still held for the others is
  // not shown to it.
  auto late = bus.subscribe();
  EXPECT_TRUE(late.try_receive().error().empty());
  { auto gone = std::move(late); }
  EXPECT_EQ(bus.receiver_count(), 2u);
}

TEST(Broadcast, SlotIsReleasedOnceEveryReceiverReadIt) {
  Broadcast<int> bus(4);
  auto a = bus.subscribe();
  auto b = bus.subscribe();
  // The use count shows who holds the value: this variable is one and the bus slot the other.
  // After a has read it the count stays 2 because b has not; once b is gone the slot is emptied
  // and the count falls to 1.
  auto value = std::make_shared<const int>(5);
  bus.send(value);
  EXPECT_EQ(value.use_count(), 2);
  { auto read = a.try_receive(); }
  EXPECT_EQ(value.use_count(), 2);
  { auto gone = std::move(b); }  // a dropped receiver no longer holds it back
  EXPECT_EQ(value.use_count(), 1);
}

TEST(Broadcast, CloseEndsWaitingAndDrainingReceivers) {
  Runtime rt;
  run(rt, []() -> awaitable<void> {
    auto ex = co_await boost::asio::this_coro::executor;
    // Held by pointer so that the sending side can be destroyed while its receivers live on.
    auto bus = std::make_unique<Broadcast<int>>(4);
    auto waiting = bus->subscribe();
    auto draining = bus->subscribe();
    auto waiter = spawn(ex, [](Broadcast<int>::Receiver rx) -> awaitable<void> {
      auto v = co_await rx.receive();
      EXPECT_TRUE(v && **v == 1);
      auto end = co_await rx.receive();
      EXPECT_TRUE(!end && end.error().closed());
    }(std::move(waiting)));
    co_await sleep_for(2ms);
    bus->send(1);
    bus.reset();  // dropping the sender closes
    co_await waiter.join();
    // This receiver had read nothing before the close. It still gets the stored 1 first, and the
    // closed error after that.
    auto v = co_await draining.receive();
    EXPECT_TRUE(v && **v == 1);
    EXPECT_TRUE((co_await draining.receive()).error().closed());
  }());
}

TEST(Broadcast, CancelledReceiveLosesNothing) {
  Runtime rt;
  run(rt, []() -> awaitable<void> {
    Broadcast<int> bus(4);
    auto rx = bus.subscribe();
    // The receive parks, the timer wins and the receive is cancelled; the value sent afterwards
    // must still reach the same receiver.
    auto r = co_await (rx.receive() || sleep_for(2ms));
    EXPECT_EQ(r.index(), 1u);
    bus.send(3);
    auto v = co_await rx.receive();
    EXPECT_TRUE(v && **v == 3);
  }());
}

// Four senders and four receivers on four threads: each receiver sees every
// value exactly once, in each sender's order.
TEST(Broadcast, ManyThreadsSendAndEveryReceiverSeesEverything) {
  Runtime rt({.worker_threads = 4});
  run(rt, []() -> awaitable<void> {
    auto ex = co_await boost::asio::this_coro::executor;
    constexpr int kSenders = 4, kEach = 1000, kReceivers = 4;
    Broadcast<std::pair<int, int>> bus(kSenders * kEach);  // large enough: no lag
    std::vector<TaskHandle> receivers;
    std::atomic<int> failures = 0;
    // All the subscriptions are made in this loop, before a sender is started, so no receiver
    // misses the first values.
    for (int r = 0; r < kReceivers; ++r) {
      receivers.push_back(spawn(ex, [](Broadcast<std::pair<int, int>>::Receiver rx,
                                       std::atomic<int>& failures) -> awaitable<void> {
        std::vector<int> next(kSenders, 0);
        for (int n = 0; n < kSenders * kEach; ++n) {
          auto v = co_await rx.receive();
          // An error means that a value was missed or the bus closed. The task leaves at once, as
          // waiting for the full 4000 might never end.
          if (!v) { ++failures; co_return; }
          auto [sender, i] = **v;
          // next holds the number expected from each sender. It is compared and then raised, so a
          // gap, a repeat or a swap within one sender's values counts as a failure, while the
          // senders may interleave freely.
          if (next[sender]++ != i) ++failures;
        }
      }(bus.subscribe(), failures)));
    }
    std::vector<TaskHandle> senders;
    for (int s = 0; s < kSenders; ++s) {
      senders.push_back(spawn(ex, [](Broadcast<std::pair<int, int>>& bus, int s) -> awaitable<void> {
        for (int i = 0; i < kEach; ++i) {
          bus.send(std::pair{s, i});
          if (i % 100 == 0) co_await sleep_for(0ms);
        }
      }(bus, s)));
    }
    for (auto& s : senders) co_await s.join();
    for (auto& r : receivers) co_await r.join();
    EXPECT_EQ(failures.load(), 0);
  }());
}

// ---- Watch

TEST(Watch, ReceiversWaitForChangesAndBorrowTheLatest) {
  Runtime rt;
  run(rt, []() -> awaitable<void> {
    auto ex = co_await boost::asio::this_coro::executor;
    auto w = std::make_unique<Watch<int>>(0);
    auto rx = w->subscribe();
    // The value present when subscribing counts as already seen.
    EXPECT_FALSE(rx.has_changed());
    EXPECT_EQ(*rx.borrow(), 0);
    // The watcher gets a copy of rx with its own mark of what was seen, so its reads leave this rx
    // unchanged.
    auto watcher = spawn(ex, [](Watch<int>::Receiver rx) -> awaitable<void> {
      EXPECT_TRUE(co_await rx.changed());
      EXPECT_EQ(*rx.borrow(), 2);  // two sends while it slept: the latest
      EXPECT_FALSE(co_await rx.changed());  // closed, nothing unseen
    }(rx));
    w->send(1);
    w->send(2);
    // Gives the watcher time to read 2 and wait again before the close.
    co_await sleep_for(2ms);
    // Dropping the Watch closes it. changed() then returns false to the watcher, which is up to
    // date, but still true to rx, which has a change left to see.
    w.reset();
    co_await watcher.join();
    EXPECT_TRUE(co_await rx.changed());  // this copy had not seen 1 and 2 yet
  }());
}

TEST(Watch, CancelledWaitLeavesTheReceiverUsable) {
  Runtime rt;
  run(rt, []() -> awaitable<void> {
    Watch<std::string> w("a");
    auto rx = w.subscribe();
    auto r = co_await (rx.changed() || sleep_for(2ms));
    EXPECT_EQ(r.index(), 1u);
    w.send("b");
    // The cancelled wait did not mark anything as seen, so "b" still counts as a change.
    EXPECT_TRUE(co_await rx.changed());
    EXPECT_EQ(*rx.borrow(), "b");
  }());
}

}  // namespace
}  // namespace corvane::runtime
