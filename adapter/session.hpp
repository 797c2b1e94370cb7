#pragma once
// The Session of one engine, inside each NativeBrowser and each command-line
// host: the async runtime, the Engine behind its FIFO mutex, and the work
// that runs beside it (maintenance task, dashboard side channel).

#include <unistd.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "adapter/options.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::actions { struct DaemonState; }
namespace corvane::runtime { class Runtime; }
namespace corvane::util { class Reaper; }

namespace corvane::adapter {

using Json = nlohmann::json;

class CancellationState;
class MaintenanceTask;
struct LockedEngine;

// Why a session could not start: malformed input (ValueError) or an engine
// failure (RuntimeError).
struct StartError {
  enum class Kind { InvalidInput, Engine };
  Kind kind;
  std::string message;
};

// What the owner of a session runs beside it for its dashboard (sidecar
// files, control socket); cleanup() undoes it, once.
class SideChannel {
 public:
  virtual ~SideChannel() = default;
  virtual void cleanup() = 0;
};

// What construction needs beyond the options.
struct StartContext {
  // Starts the dashboard side channel when the options turn the dashboard on,
  // given the new engine's state and the option.
  std::function<Result<std::unique_ptr<SideChannel>>(const actions::DaemonState&, const DashboardOption&)>
      side_channel;
  // The name of the runtime's worker threads.
  std::string thread_name = "pycorvane";
};

class Session {
 public:
  // Validates the dashboard request (session name), builds the Engine and the
  // runtime, starts the dashboard side channel
  // when asked (sidecar files, control socket, watchdog, stream server), the
  // guard of the session's side files (best effort) and last the maintenance
  // task. No browser is started. A failure undoes what was started.
  static std::expected<std::shared_ptr<Session>, StartError> start(NativeBrowserOptions options,
                                                                    const StartContext& context = {});
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  // shutdown().
  ~Session();

  // Runs one command on the runtime, blocking the calling thread, racing the
  // token, the session's shut-down and the command's `_timeoutMs` against it;
  // an interrupted command is answered with "execution_cancelled" or
  // "execution_timeout". `interrupted`, when given, is asked every 50 ms
  // while the command runs; once it says yes the command is cancelled. After
  // a successful close, stream_disable or internal shutdown the dashboard
  // side channel goes down. Fails only when the session is shut down
  // ("NativeBrowser is closed") or the runtime stops under the command.
  Result<Json> execute(Json command, std::shared_ptr<CancellationState> token,
                       const std::function<bool()>& interrupted = {});

  // Takes the dashboard side channel down (stream server, then the record's
  // clean-up: bridge thread, watchdog, sidecar files); does nothing when it
  // is not up.
  void shutdown_dashboard();

  // Cancels the commands still running, stops the maintenance task, takes
  // the dashboard down, closes the browser through the internal shutdown
  // command, then drops the engine and the runtime. Idempotent; never fails.
  // In a child made by fork() the session is the parent's: it is let go
  // untouched (its threads did not survive the fork, and its browser and
  // files are the parent's).
  void shutdown();

  // The session was started by another process (this one is a fork() child).
  bool foreign() const { return ::getpid() != owner_; }

  std::uint64_t autosave_interval_ms() const { return autosave_interval_ms_; }

 private:
  Session() = default;
  // The runtime and the engine while the session is up.
  struct Core {
    std::shared_ptr<runtime::Runtime> runtime;
    std::shared_ptr<LockedEngine> engine;
  };
  std::optional<Core> core() const;

  // Leaks what the session holds, for a child made by fork().
  void abandon();

  const pid_t owner_ = ::getpid();
  mutable std::mutex core_mutex_;
  Core core_;
  bool shut_down_ = false;
  // The stops of the commands running now (under core_mutex_).
  std::list<std::shared_ptr<CancellationState>> running_;
  std::uint64_t autosave_interval_ms_ = 0;
  std::unique_ptr<MaintenanceTask> maintenance_;
  std::mutex sidecar_mutex_;
  std::unique_ptr<SideChannel> sidecar_;
  // Removes the session's side files should its host die without closing.
  std::unique_ptr<util::Reaper> files_guard_;
};

// The interrupt answer: {code, error, id, refGeneration (when the command had
// taken the engine), success: false}.
Json interrupt_response(std::string_view code, const Json& id, std::optional<std::uint64_t> ref_generation);

// The command's `_timeoutMs` when it is a non-negative integer that fits in
// 64 bits; anything else sets no deadline.
std::optional<std::uint64_t> command_deadline_ms(const Json& command);

}  // namespace corvane::adapter
