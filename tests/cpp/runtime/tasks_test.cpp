/*
 * Checks the base that the other coroutine code stands on: a notifier that wakes waiting tasks,
 * handles that own spawned tasks, and the Runtime with its workers and its pool for blocking
 * calls. Handles tie a task's life to a scope: dropping one cancels the task, join waits and
 * passes on its exception, and detach lets it run on. The later tests cross between threads and
 * coroutines with block_on and run_blocking, and the last one takes everything down while tasks
 * still wait.
 */
#include "cli/src/runtime/notifier.hpp"
#include "cli/src/runtime/task.hpp"
#include "tests/cpp/runtime/test_support.hpp"

#include <pthread.h>

#include <atomic>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

namespace corvane::runtime {
namespace {

using namespace testing;

// ---- Notifier

TEST(Notifier, NotifyOneStoresASinglePermit) {
  Runtime rt;
  run(rt, []() -> awaitable<void> {
    Notifier n;
    n.notify_one();
    n.notify_one();  // permits don't add up
    // Uses up the one stored permit and returns at once. The next wait finds none, so its timer
    // wins.
    co_await n.notified();
    auto r = co_await (n.notified() || sleep_for(5ms));
    EXPECT_EQ(r.index(), 1u);
  }());
}

TEST(Notifier, NotifyWaitersWakesEveryoneWaitingAndStoresNothing) {
  Runtime rt({.worker_threads = 3});
  run(rt, []() -> awaitable<void> {
    auto ex = co_await boost::asio::this_coro::executor;
    Notifier n;
    std::atomic<int> woken = 0;
    std::vector<TaskHandle> waiters;
    for (int i = 0; i < 5; ++i) {
      waiters.push_back(spawn(ex, [](Notifier& n, std::atomic<int>& woken) -> awaitable<void> {
        co_await n.notified();
        ++woken;
      }(n, woken)));
    }
    // All five have to be parked before the call below. It stores nothing, so a task that came
    // late would wait for ever and its join would hang.
    co_await sleep_for(5ms);
    n.notify_waiters();
    for (auto& w : waiters) co_await w.join();
    EXPECT_EQ(woken.load(), 5);
    // A new wait runs into its timer, which shows that no permit was left behind.
    auto r = co_await (n.notified() || sleep_for(5ms));
    EXPECT_EQ(r.index(), 1u);
  }());
}

// notify_one raced against a waiter being cancelled: a wake-up the waiter
// didn't take goes to the permit, so no notification is lost.
TEST(Notifier, WakeUpOfACancelledWaiterIsNotLost) {
  Runtime rt({.worker_threads = 4});
  run(rt, []() -> awaitable<void> {
    auto ex = co_await boost::asio::this_coro::executor;
    for (int i = 0; i < 300; ++i) {
      // A new notifier for each round, so a permit left from one round can't hide a loss in the
      // next.
      Notifier n;
      std::atomic<bool> woken = false;
      auto waiter = spawn(ex, [](Notifier& n, std::atomic<bool>& woken) -> awaitable<void> {
        co_await n.notified();
        woken = true;
      }(n, woken));
      auto notifier = spawn(ex, [](Notifier& n) -> awaitable<void> {
        n.notify_one();
        co_return;
      }(n));
      waiter.cancel();
      // Both tasks must have ended before woken is judged; until then the notification may still
      // be on its way.
      co_await waiter.join();
      co_await notifier.join();
      if (!woken) co_await n.notified();  // must not hang: the permit is there
    }
  }(), 10s);
}

// ---- TaskHandle

TEST(TaskHandle, DroppingTheHandleCancelsTheTask) {
  Runtime rt;
  run(rt, []() -> awaitable<void> {
    std::atomic<bool> ended = false, cancelled = false;
    auto ex = co_await boost::asio::this_coro::executor;
    {
      auto task = spawn(ex, [](std::atomic<bool>& ended, std::atomic<bool>& cancelled) -> awaitable<void> {
        // Cancellation reaches the task as an exception from the co_await it is parked on, with
        // the code operation_aborted.
        try {
          co_await sleep_for(1h);
        } catch (const boost::system::system_error& e) {
          cancelled = e.code() == boost::asio::error::operation_aborted;
        }
        ended = true;
      }(ended, cancelled));
      // Lets the task reach its long sleep, so the cancellation meets a parked task and not one
      // that has yet to start.
      co_await sleep_for(2ms);
      EXPECT_FALSE(task.finished());
    }
    // The handle is gone and can't be joined, so the end is seen through the flag. The wait also
    // keeps both flags alive while the task uses them.
    EXPECT_TRUE(co_await eventually([&] { return ended.load(); }));
    EXPECT_TRUE(cancelled.load());
  }());
}

TEST(TaskHandle, JoinWaitsAndRethrowsWhatEndedTheTask) {
  Runtime rt;
  run(rt, []() -> awaitable<void> {
    auto ex = co_await boost::asio::this_coro::executor;
    auto ok = spawn(ex, []() -> awaitable<void> { co_await sleep_for(2ms); }());
    co_await ok.join();
    EXPECT_TRUE(ok.finished());
    co_await ok.join();  // joining a finished task returns at once

    auto failing = spawn(ex, []() -> awaitable<void> {
      co_await sleep_for(1ms);
      throw std::runtime_error("boom");
    }());
    std::string what;
    try {
      // The exception thrown inside the task comes out here, in the coroutine that joins it.
      co_await failing.join();
    } catch (const std::runtime_error& e) {
      what = e.what();
    }
    EXPECT_EQ(what, "boom");

    auto cancelled = spawn(ex, []() -> awaitable<void> { co_await sleep_for(1h); }());
    cancelled.cancel();
    co_await cancelled.join();  // cancellation is a normal end: no throw
  }());
}

TEST(TaskHandle, CancelledJoinLeavesTheTaskRunning) {
  Runtime rt;
  run(rt, []() -> awaitable<void> {
    auto ex = co_await boost::asio::this_coro::executor;
    std::atomic<bool> done = false;
    Notifier go;
    auto task = spawn(ex, [](Notifier& go, std::atomic<bool>& done) -> awaitable<void> {
      co_await go.notified();
      done = true;
    }(go, done));
    // The timer wins and cancels the join. That ends the waiting, not the task, which is still
    // parked on go.
    auto r = co_await (task.join() || sleep_for(1ms));
    EXPECT_EQ(r.index(), 1u);
    go.notify_one();
    co_await task.join();
    EXPECT_TRUE(done.load());
  }());
}

TEST(TaskHandle, DetachedTaskRunsOn) {
  Runtime rt;
  run(rt, []() -> awaitable<void> {
    auto ex = co_await boost::asio::this_coro::executor;
    // Shared with the task, because after detach nothing makes this scope wait for it.
    auto done = std::make_shared<std::atomic<bool>>(false);
    spawn(ex, [](std::shared_ptr<std::atomic<bool>> done) -> awaitable<void> {
      co_await sleep_for(5ms);
      *done = true;
    }(done)).detach();
    EXPECT_TRUE(co_await eventually([&] { return done->load(); }));
  }());
}

TEST(TaskHandle, RunToCompletionOutlivesItsCancelledCaller) {
  Runtime rt;
  run(rt, []() -> awaitable<void> {
    auto ex = co_await boost::asio::this_coro::executor;
    // Both objects are shared with the work, which may go on after its caller has given up.
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto go = std::make_shared<Notifier>();
    auto work = [](std::shared_ptr<Notifier> go, std::shared_ptr<std::atomic<bool>> done) -> awaitable<void> {
      co_await go->notified();
      *done = true;
    };
    // The work is parked on go, so the timer wins. The cancellation stops at the caller, and the
    // work goes on once it is notified.
    auto r = co_await (run_to_completion(ex, work(go, done)) || sleep_for(2ms));
    EXPECT_EQ(r.index(), 1u);  // the caller stopped waiting
    go->notify_one();
    EXPECT_TRUE(co_await eventually([&] { return done->load(); }));

    std::string what;
    try {
      // With a caller that keeps waiting, an exception from the work is passed on to it.
      co_await run_to_completion(ex, []() -> awaitable<void> {
        co_await sleep_for(1ms);
        throw std::runtime_error("boom");
      }());
    } catch (const std::runtime_error& e) {
      what = e.what();
    }
    EXPECT_EQ(what, "boom");
  }());
}

// ---- Runtime

TEST(Runtime, WorkerThreadsCarryTheGivenName) {
  Runtime rt({.worker_threads = 2, .thread_name = "pycorvane"});
  std::string name = block_on(rt, []() -> awaitable<std::string> {
    // 16 bytes is Linux's limit for a thread name with its closing zero; the nine letters used
    // here fit.
    char buf[16] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    co_return std::string(buf);
  }());
  EXPECT_EQ(name, "pycorvane");
}

TEST(Runtime, RunBlockingResumesOnTheCallersExecutorWithTheResult) {
  Runtime rt;
  run(rt, [&]() -> awaitable<void> {
    auto ex = co_await boost::asio::this_coro::executor;
    std::atomic<bool> on_pool = false;
    int v = co_await run_blocking(rt, [&] {
      // Evaluated inside the call, so it shows that the callable did not run on one of the
      // Runtime's workers.
      on_pool = !rt.in_worker_thread();
      return 42;
    });
    EXPECT_EQ(v, 42);
    EXPECT_TRUE(on_pool.load());
    // target gives null if the executor is not a strand of this type. Otherwise the check shows
    // that the coroutine came back to its own strand after the blocking call and did not stay on
    // the pool thread.
    auto* strand = ex.target<boost::asio::strand<boost::asio::any_io_executor>>();
    EXPECT_TRUE(strand && strand->running_in_this_thread());
    co_await run_blocking(rt, [] {});  // void callables work too

    std::string what;
    try {
      // An exception crosses back from the pool thread and is rethrown at the co_await.
      co_await run_blocking(rt, []() -> int { throw std::runtime_error("blocking failed"); });
    } catch (const std::runtime_error& e) {
      what = e.what();
    }
    EXPECT_EQ(what, "blocking failed");
  }());
}

TEST(Runtime, CancelledRunBlockingRequestsStopAndWaitsForTheCall) {
  Runtime rt;
  run(rt, [&]() -> awaitable<void> {
    // The callable writes this by reference from another thread, so the race must not end before
    // the call has returned.
    std::atomic<bool> returned = false;
    // The loop ends only when a stop is requested, so the timer's win has to be turned into a stop
    // request, or the test would hang.
    auto r = co_await (run_blocking(rt, [&](std::stop_token stop) {
                         while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
                         returned = true;
                       }) ||
                       sleep_for(5ms));
    EXPECT_EQ(r.index(), 1u);
    EXPECT_TRUE(returned.load());  // the race ended only after the call did
  }());
}

TEST(Runtime, BlockOnReturnsTheResultAndRethrows) {
  Runtime rt;
  EXPECT_EQ(block_on(rt, []() -> awaitable<int> { co_return 7; }()), 7);
  EXPECT_THROW(block_on(rt, []() -> awaitable<void> {
                 throw std::invalid_argument("bad");
                 // Not reached, but it makes the lambda a coroutine. Without it the exception
                 // would be thrown while the argument is built, before block_on is called.
                 co_return;
               }()),
               std::invalid_argument);
  // From a worker thread it would wait on itself.
  bool refused = block_on(rt, [&]() -> awaitable<bool> {
    // The outer block_on puts this code on a worker, and the inner call has to refuse with a
    // logic_error instead of waiting.
    try {
      block_on(rt, []() -> awaitable<void> { co_return; }());
    } catch (const std::logic_error&) {
      co_return true;
    }
    co_return false;
  }());
  EXPECT_TRUE(refused);
  rt.stop();
  // After stop nothing would run the coroutine, so the call throws instead of blocking for ever.
  EXPECT_THROW(block_on(rt, []() -> awaitable<void> { co_return; }()), std::logic_error);
}

// The engine's order of shut-down: cancel the tasks, drop what they wait on,
// then drop the runtime; nothing hangs and (under the sanitizers) nothing leaks.
TEST(Runtime, ShutsDownWithTasksStillWaiting) {
  // Held by pointers so that the test can choose the moment at which each is destroyed.
  auto rt = std::make_unique<Runtime>(RuntimeOptions{.worker_threads = 3});
  auto never = std::make_unique<Notifier>();
  std::atomic<bool> parking = false;
  auto waiter = spawn(rt->executor(), [](Notifier& n, std::atomic<bool>& parking) -> awaitable<void> {
    parking = true;  // parks without yielding: the Notifier is in use from here
    co_await n.notified();
  }(*never, parking));
  auto sleeper = spawn(rt->executor(), sleep_for(1h));
  // This is the plain test thread, so it polls, and the limit of 5 s keeps a task that fails to
  // start from hanging the test.
  for (auto deadline = std::chrono::steady_clock::now() + 5s;
       !parking && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(1ms);
  }
  // The flag is set just before the task parks, so this pause lets it get there.
  std::this_thread::sleep_for(20ms);
  // Assigning an empty handle cancels the task, as dropping the handle would.
  waiter = {};
  sleeper = {};
  never.reset();
  rt.reset();
}

}  // namespace
}  // namespace corvane::runtime
