/*
 * Checks the mutex and the read-write lock that coroutines wait on without blocking a thread. Some
 * tests hold a lock, park tasks behind it in a known order and look at who gets in after a release
 * or a cancellation. Others let eight tasks compete on four workers and count violations or lost
 * updates. Guards release their lock when they are destroyed, including when a task is cancelled.
 */
#include "cli/src/runtime/async_mutex.hpp"
#include "cli/src/runtime/async_rw_lock.hpp"
#include "cli/src/runtime/task.hpp"
#include "tests/cpp/runtime/test_support.hpp"

#include <atomic>
#include <mutex>
#include <vector>

namespace corvane::runtime {
namespace {

using namespace testing;

// Records, thread-safely, the order in which tasks got somewhere.
struct Order {
  // Guards seen, since the tasks may run on different workers. It is a plain mutex, held for a
  // moment and not across a co_await.
  std::mutex m;
  std::vector<int> seen;
  void add(int i) { std::lock_guard l(m); seen.push_back(i); }
  // Returns a copy, so the caller can compare it without holding the lock.
  std::vector<int> get() { std::lock_guard l(m); return seen; }
  std::size_t size() { std::lock_guard l(m); return seen.size(); }
};

// Starts `count` tasks that each wait for the mutex, one at a time, each one
// parked before the next starts (the held mutex stays held).
awaitable<std::vector<TaskHandle>> park_lockers(AsyncMutex& m, Order& order, int count,
                                                std::atomic<int>& started) {
  std::vector<TaskHandle> tasks;
  for (int i = 0; i < count; ++i) {
    tasks.push_back(spawn(co_await boost::asio::this_coro::executor,
                          [](AsyncMutex& m, Order& order, int i, std::atomic<int>& started) -> awaitable<void> {
                            // Raised before the lock is asked for, so it shows that the task is
                            // running but not yet that it is queued. The pause below covers that
                            // gap.
                            ++started;
                            auto g = co_await m.lock();
                            // Runs while g is held, so the list shows the order in which the mutex
                            // was granted.
                            order.add(i);
                          }(m, order, i, started)));
    co_await eventually([&] { return started.load() == i + 1; });
    co_await sleep_for(20ms);  // let it park
  }
  // The handles go to the caller, who has to keep them: dropping one cancels its task. The mutex,
  // the order and the counter are borrowed and must outlive the tasks.
  co_return tasks;
}

TEST(AsyncMutex, WaitersGetTheMutexInArrivalOrder) {
  Runtime rt({.worker_threads = 4});
  // The captures are usable here because the lambda temporary lives until run returns.
  run(rt, [&]() -> awaitable<void> {
    AsyncMutex m;
    Order order;
    std::atomic<int> started = 0;
    auto held = co_await m.lock();
    // The mutex is not recursive: a second attempt fails even in the coroutine that holds it.
    EXPECT_FALSE(m.try_lock());
    auto tasks = co_await park_lockers(m, order, 6, started);
    held.unlock();
    for (auto& t : tasks) co_await t.join();
    EXPECT_EQ(order.get(), (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_FALSE(m.is_locked());
  }());
}

TEST(AsyncMutex, CancelledWaiterLeavesTheQueue) {
  Runtime rt({.worker_threads = 4});
  run(rt, [&]() -> awaitable<void> {
    AsyncMutex m;
    Order order;
    std::atomic<int> started = 0;
    auto held = co_await m.lock();
    auto tasks = co_await park_lockers(m, order, 3, started);
    tasks[1].cancel();
    // Waits until the middle waiter has really left, so the release below can't meet it still in
    // the queue.
    co_await tasks[1].join();
    held.unlock();
    // This joins tasks[1] a second time, which returns at once for a finished task.
    for (auto& t : tasks) co_await t.join();
    EXPECT_EQ(order.get(), (std::vector<int>{0, 2}));
    // The guard returned here is a temporary, so the mutex is free again after this statement.
    EXPECT_TRUE(m.try_lock().has_value());
  }());
}

TEST(AsyncMutex, GuardIsReleasedWhenItsTaskIsCancelled) {
  Runtime rt;
  run(rt, [&]() -> awaitable<void> {
    AsyncMutex m;
    std::atomic<bool> locked = false;
    auto holder = spawn(co_await boost::asio::this_coro::executor,
                        [](AsyncMutex& m, std::atomic<bool>& locked) -> awaitable<void> {
                          auto g = co_await m.lock();
                          locked = true;
                          // Keeps g alive far longer than the test, so only the cancellation can
                          // release the mutex.
                          co_await sleep_for(1h);
                        }(m, locked));
    // The task must own the mutex before it is cancelled, or no guard would be there to release.
    EXPECT_TRUE(co_await eventually([&] { return locked.load(); }));
    holder = {};  // dropping the handle cancels the task
    // Would hang if the cancelled task had kept the lock.
    auto g = co_await m.lock();
    EXPECT_TRUE(g.owns_lock());
  }());
}

// A lock raced against a timer many times: whichever wins, no grant is lost
// and the mutex ends free.
TEST(AsyncMutex, LockRacedWithTimeoutNeverLosesTheMutex) {
  Runtime rt({.worker_threads = 4});
  run(rt, [&]() -> awaitable<void> {
    AsyncMutex m;
    auto ex = co_await boost::asio::this_coro::executor;
    std::atomic<int> wins = 0;
    std::vector<TaskHandle> tasks;
    for (int t = 0; t < 8; ++t) {
      tasks.push_back(spawn(ex, [](AsyncMutex& m, std::atomic<int>& wins) -> awaitable<void> {
        for (int i = 0; i < 200; ++i) {
          // Even rounds race a timer of 0 ms, odd rounds one of 1 ms, so the lock and the timer
          // finish close together. If the lock wins, r holds the guard until the end of the round.
          auto r = co_await (m.lock() || sleep_for(std::chrono::milliseconds(i % 2)));
          if (r.index() == 0) ++wins;
        }
      }(m, wins)));
    }
    for (auto& t : tasks) co_await t.join();
    // Without a single win the checks that follow would prove little.
    EXPECT_GT(wins.load(), 0);
    EXPECT_FALSE(m.is_locked());
    EXPECT_TRUE(m.try_lock().has_value());
  }());
}

TEST(AsyncMutex, ExcludesAcrossThreads) {
  Runtime rt({.worker_threads = 4});
  run(rt, [&]() -> awaitable<void> {
    AsyncMutex m;
    long counter = 0;  // deliberately not atomic
    std::vector<TaskHandle> tasks;
    for (int t = 0; t < 8; ++t) {
      tasks.push_back(spawn(co_await boost::asio::this_coro::executor,
                            [](AsyncMutex& m, long& counter) -> awaitable<void> {
                              for (int i = 0; i < 500; ++i) {
                                auto g = co_await m.lock();
                                // Reading and writing back are separate steps, at times with a
                                // suspension between them. A second holder in that gap would
                                // overwrite an increment and leave the total below 4000.
                                long v = counter;
                                if (i % 50 == 0) co_await sleep_for(0ms);
                                counter = v + 1;
                              }
                            }(m, counter)));
    }
    for (auto& t : tasks) co_await t.join();
    EXPECT_EQ(counter, 8 * 500);
  }());
}

TEST(AsyncRwLock, ReadersShareAndAWaitingWriterHoldsBackLaterReaders) {
  Runtime rt({.worker_threads = 4});
  run(rt, [&]() -> awaitable<void> {
    AsyncRwLock rw;
    auto r1 = co_await rw.read();
    auto r2 = co_await rw.read();  // readers share
    EXPECT_FALSE(rw.try_write());

    Order order;
    auto ex = co_await boost::asio::this_coro::executor;
    // Notes 1 and 2 with a pause between them, so a reader let in too early would put its 3 in the
    // middle.
    auto writer = spawn(ex, [](AsyncRwLock& rw, Order& o) -> awaitable<void> {
      auto w = co_await rw.write();
      o.add(1);
      co_await sleep_for(5ms);
      o.add(2);
    }(rw, order));
    co_await sleep_for(5ms);
    EXPECT_FALSE(rw.try_read());  // a writer waits: new readers queue behind it
    auto reader = spawn(ex, [](AsyncRwLock& rw, Order& o) -> awaitable<void> {
      auto r = co_await rw.read();
      o.add(3);
    }(rw, order));
    co_await sleep_for(5ms);
    // Nobody has got in: the writer waits for r1 and r2, and the reader waits behind the writer.
    EXPECT_EQ(order.size(), 0u);
    // Both read guards have to go before the writer is admitted.
    r1.unlock();
    r2.unlock();
    co_await writer.join();
    co_await reader.join();
    EXPECT_EQ(order.get(), (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(rw.try_write().has_value());
  }());
}

TEST(AsyncRwLock, CancelledWriterAtTheHeadLetsReadersIn) {
  Runtime rt;
  run(rt, [&]() -> awaitable<void> {
    AsyncRwLock rw;
    auto r1 = co_await rw.read();
    auto ex = co_await boost::asio::this_coro::executor;
    auto writer = spawn(ex, [](AsyncRwLock& rw) -> awaitable<void> {
      auto w = co_await rw.write();
      // r1 is held throughout the test, so the writer can get here only if it is let in beside a
      // reader.
      ADD_FAILURE() << "the writer should have been cancelled";
    }(rw));
    co_await sleep_for(5ms);
    std::atomic<bool> read = false;
    auto reader = spawn(ex, [](AsyncRwLock& rw, std::atomic<bool>& read) -> awaitable<void> {
      auto r = co_await rw.read();
      read = true;
    }(rw, read));
    co_await sleep_for(5ms);
    // The read lock could be shared with r1, so it is the queued writer that holds this reader
    // back.
    EXPECT_FALSE(read.load());
    // Leaving the head of the queue has to wake those behind it; no unlock follows that would do
    // so.
    writer.cancel();
    co_await reader.join();  // admitted although r1 is still held
    EXPECT_TRUE(read.load());
  }());
}

TEST(AsyncRwLock, WriterExcludesReadersAcrossThreads) {
  Runtime rt({.worker_threads = 4});
  run(rt, [&]() -> awaitable<void> {
    AsyncRwLock rw;
    std::atomic<int> readers = 0, writers = 0, violations = 0;
    std::vector<TaskHandle> tasks;
    auto ex = co_await boost::asio::this_coro::executor;
    for (int t = 0; t < 8; ++t) {
      tasks.push_back(spawn(ex, [](AsyncRwLock& rw, int t, std::atomic<int>& readers,
                                   std::atomic<int>& writers, std::atomic<int>& violations) -> awaitable<void> {
        for (int i = 0; i < 300; ++i) {
          // Adding t shifts the turns, so the tasks write in different rounds: task 0 at i = 0, 4,
          // 8 and task 1 at i = 3, 7, 11. Each task writes in 75 of its 300 rounds.
          if ((i + t) % 4 == 0) {
            auto w = co_await rw.write();
            // The count includes this writer, so any other number means that two were inside at
            // once.
            if (++writers != 1 || readers != 0) ++violations;
            --writers;
          } else {
            auto r = co_await rw.read();
            ++readers;
            // Other readers are allowed here, so the check looks at writers alone.
            if (writers != 0) ++violations;
            --readers;
          }
        }
      }(rw, t, readers, writers, violations)));
    }
    for (auto& t : tasks) co_await t.join();
    EXPECT_EQ(violations.load(), 0);
  }());
}

}  // namespace
}  // namespace corvane::runtime
