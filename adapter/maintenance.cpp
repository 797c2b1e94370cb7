#include "adapter/maintenance.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstdio>
#include <exception>

#include <fmt/format.h>

#include "adapter/locked_engine.hpp"
#include "cli/src/native/actions/launch/close.hpp"
#include "cli/src/native/actions/restore_config.hpp"
#include "cli/src/native/actions/state.hpp"
#include "cli/src/runtime/runtime.hpp"

namespace corvane::adapter {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;

namespace {

// The first tick after `now` on the grid of `period` that starts at `origin`:
// missed ticks are skipped, not run in a burst.
Clock::time_point next_tick(Clock::time_point origin, Clock::time_point now) {
  if (now < origin) return origin;
  auto missed = (now - origin) / kMaintenancePeriod;
  return origin + (missed + 1) * kMaintenancePeriod;
}

asio::awaitable<void> maintenance_loop(std::shared_ptr<LockedEngine> locked,
                                       runtime::OneShot<MaintenanceTask::Stop>::Receiver stop,
                                       std::uint64_t autosave_interval_ms) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  auto tick = Clock::now();
  for (;;) {
    timer.expires_at(tick);
    auto stopped = stop.receive();
    auto ticked = timer.async_wait(asio::use_awaitable);
    auto woke = co_await (std::move(stopped) || std::move(ticked));
    if (woke.index() == 0) co_return;  // a stop signal, or its sender gone
    {
      auto lock = locked->mutex.lock();
      auto guard = co_await std::move(lock);
      auto pass = run_maintenance_pass(locked->engine.state(), autosave_interval_ms);
      co_await std::move(pass);
    }
    tick = next_tick(tick, Clock::now());
  }
}

}  // namespace

bool autosave_due(const actions::DaemonState& state, std::uint64_t interval_ms, Clock::time_point now) {
  if (interval_ms == 0 || state.pending_dialog) return false;
  if (state.last_command_at && now - *state.last_command_at < kAutosaveQuietPeriod) return false;
  if (!state.last_autosave_at) return true;
  // Intervals too long for the clock are never reached.
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - *state.last_autosave_at);
  return elapsed.count() >= 0 && static_cast<std::uint64_t>(elapsed.count()) >= interval_ms;
}

asio::awaitable<void> run_maintenance_pass(actions::DaemonState& state, std::uint64_t autosave_interval_ms) {
  if (!state.browser) co_return;
  if (state.browser->has_process_exited()) {
    auto close = actions::close_current_browser(state);
    co_await std::move(close);
    co_return;
  }
  auto drain = state.drain_cdp_events_background();
  auto drained = co_await std::move(drain);
  if (!drained) {
    std::fputs(fmt::format("Failed to apply browser network controls: {}\n", drained.error()).c_str(), stderr);
    co_return;
  }
  if (!autosave_due(state, autosave_interval_ms, Clock::now()) || !state.restore_key ||
      state.restore_save == "never" || !state.browser)
    co_return;
  // Stamped before the attempt: a failing save is retried only after a full
  // interval.
  state.last_autosave_at = Clock::now();
  auto save = actions::auto_save_restore_state(state);
  auto saved = co_await std::move(save);
  if (saved && *saved) state.last_autosave_at = Clock::now();
}

MaintenanceTask MaintenanceTask::start(runtime::Runtime& runtime, std::shared_ptr<LockedEngine> engine,
                                       std::uint64_t autosave_interval_ms) {
  auto [sender, receiver] = runtime::OneShot<Stop>::create();
  MaintenanceTask task;
  task.stop_.emplace(std::move(sender));
  task.task_.emplace(
      runtime::spawn(runtime.executor(), maintenance_loop(std::move(engine), std::move(receiver), autosave_interval_ms)));
  return task;
}

void MaintenanceTask::stop(runtime::Runtime& runtime) {
  if (auto sender = std::exchange(stop_, std::nullopt)) (void)sender->send(Stop{});
  auto task = std::exchange(task_, std::nullopt);
  if (!task || task->finished() || runtime.stopped()) return;
  try {
    runtime::block_on(runtime, task->join());
  } catch (const std::exception&) {
    // A loop that ended by an error has ended all the same.
  }
}

}  // namespace corvane::adapter
