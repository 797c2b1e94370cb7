#pragma once
// The maintenance task: ten times a second, between commands, it takes the
// engine's mutex and closes a browser whose process has exited, drains and
// applies the buffered browser events, and saves the session state when an
// automatic save is due.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "cli/src/runtime/oneshot.hpp"
#include "cli/src/runtime/task.hpp"

namespace corvane::actions { struct DaemonState; }
namespace corvane::runtime { class Runtime; }

namespace corvane::adapter {

struct LockedEngine;

inline constexpr std::chrono::milliseconds kMaintenancePeriod{100};
// No automatic save within this long after a command.
inline constexpr std::chrono::milliseconds kAutosaveQuietPeriod{2000};

// Whether the periodic save is due: never for an interval of 0, while a
// dialog is pending or within the quiet period after the last command;
// otherwise when nothing was saved yet or the interval has passed since.
bool autosave_due(const actions::DaemonState& state, std::uint64_t interval_ms,
                  std::chrono::steady_clock::time_point now);

// One pass, with the engine held: nothing without a browser; a browser whose
// process has exited is closed and the pass ends; otherwise the events are
// drained and applied and, when that worked and a save is due, the state is
// saved (which first runs pending restore checks).
boost::asio::awaitable<void> run_maintenance_pass(actions::DaemonState& state, std::uint64_t autosave_interval_ms);

class MaintenanceTask {
 public:
  // Spawns the loop on the runtime; its first pass runs at once.
  static MaintenanceTask start(runtime::Runtime& runtime, std::shared_ptr<LockedEngine> engine,
                               std::uint64_t autosave_interval_ms);

  MaintenanceTask(MaintenanceTask&&) noexcept = default;
  MaintenanceTask& operator=(MaintenanceTask&&) noexcept = default;
  ~MaintenanceTask() = default;

  // Signals the loop and blocks until it has ended (a pass in progress
  // finishes first, with its wait for the engine). Idempotent.
  void stop(runtime::Runtime& runtime);

  // The stop signal.
  struct Stop {};

 private:
  MaintenanceTask() = default;
  std::optional<runtime::OneShot<Stop>::Sender> stop_;
  std::optional<runtime::TaskHandle> task_;
};

}  // namespace corvane::adapter
