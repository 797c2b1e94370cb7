/*
 * Checks when a periodic state save falls due, and how the background task that runs such passes
 * is started and stopped. The due rule is tried as a function of state, interval and a given time,
 * so its cases need no waiting. The task tests share one engine behind a lock: they watch the lock
 * and the reference count to see that a stop returns after the running pass has ended and let go
 * of the engine.
 */
#include "adapter/maintenance.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "adapter/locked_engine.hpp"
#include "cli/src/native/actions/state.hpp"
#include "cli/src/runtime/runtime.hpp"

namespace corvane::adapter {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(AutosaveDue, FollowsIntervalQuietPeriodAndDialog) {
  auto state = actions::DaemonState::create();
  // One fixed time serves all cases, so 999 ms against an interval of 1000 ms stays exact however
  // slowly the loop runs.
  const auto now = Clock::now();
  struct Case {
    const char* what;
    std::uint64_t interval_ms;
    std::optional<Clock::duration> since_command;
    std::optional<Clock::duration> since_save;
    bool dialog;
    bool due;
  } cases[] = {
      {"never saved", 30000, std::nullopt, std::nullopt, false, true},
      {"interval 0", 0, std::nullopt, std::nullopt, false, false},
      {"dialog pending", 100, std::nullopt, std::nullopt, true, false},
      {"command 1.9 s ago", 100, 1900ms, std::nullopt, false, false},
      {"command 2 s ago", 100, 2000ms, std::nullopt, false, true},
      {"saved within interval", 1000, 5s, 999ms, false, false},
      {"interval passed", 1000, 5s, 1000ms, false, true},
      {"huge interval", UINT64_MAX, std::nullopt, 3600s, false, false},
  };
  for (const auto& c : cases) {
    // An age becomes a time point before now; an absent age clears the field, so nothing carries
    // over from the case before.
    state->last_command_at = c.since_command ? std::optional(now - *c.since_command) : std::nullopt;
    state->last_autosave_at = c.since_save ? std::optional(now - *c.since_save) : std::nullopt;
    if (c.dialog) state->pending_dialog.emplace().dialog_type = "alert";
    else state->pending_dialog.reset();
    EXPECT_EQ(autosave_due(*state, c.interval_ms, now), c.due) << c.what;
  }
}

TEST(MaintenancePass, WithoutBrowserChangesNothing) {
  runtime::Runtime rt;
  auto state = actions::DaemonState::create();
  state->restore_key = "k";
  runtime::block_on(rt, run_maintenance_pass(*state, 1));
  EXPECT_FALSE(state->last_autosave_at);
  EXPECT_EQ(state->save_status, "not_attempted");
}

class MaintenanceTaskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto engine = adapter::Engine::create({});
    ASSERT_TRUE(engine) << engine.error();
    engine->state().runtime = &rt;
    locked = std::make_shared<LockedEngine>(std::move(*engine));
  }
  // Declared before the engine, which holds a pointer to it: members are destroyed in reverse
  // order, so the engine reference goes first.
  runtime::Runtime rt;
  std::shared_ptr<LockedEngine> locked;
};

TEST_F(MaintenanceTaskTest, StopEndsTheLoopAndReleasesTheEngine) {
  auto task = MaintenanceTask::start(rt, locked, 30000);
  std::this_thread::sleep_for(250ms);  // a few passes
  task.stop(rt);
  task.stop(rt);  // a second stop does nothing
  // Only the fixture's pointer is left, so the task has dropped its copy.
  EXPECT_EQ(locked.use_count(), 1);
  EXPECT_FALSE(locked->mutex.is_locked());
}

TEST_F(MaintenanceTaskTest, StopWaitsForThePassThatWaitsForTheEngine) {
  auto guard = runtime::block_on(rt, locked->mutex.lock());  // a "command" holds the engine
  auto task = MaintenanceTask::start(rt, locked, 30000);
  std::this_thread::sleep_for(50ms);  // the first pass now waits for the engine
  std::atomic<bool> stopped{false};
  // The stop needs its own thread: it blocks until the guard is released, and this thread is the
  // one that releases it.
  std::thread stopper([&] {
    task.stop(rt);
    stopped = true;
  });
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(stopped);
  guard.unlock();
  stopper.join();
  EXPECT_TRUE(stopped);
  EXPECT_FALSE(locked->mutex.is_locked());
}

}  // namespace
}  // namespace corvane::adapter
