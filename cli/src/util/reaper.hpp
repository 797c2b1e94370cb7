#pragma once
// A guard for a process group this process started: a small program of ours
// (corvane-reaper) that, should this process end without ending the group
// itself (killed, crashed, exited without clean-up), kills the group and the
// processes that carry its TMPDIR, and removes its folders.
//
// The guard waits on a pipe whose write end only this process holds: it is
// close-on-exec, and a child made by fork() gets /dev/null in its place, so
// the guard never waits on a forked copy of its owner.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/src/util/process.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::util {

class Reaper {
 public:
  // Starts a guard for the folders; `tmpdir` is the TMPDIR the guarded
  // processes are given. Fails when the program is missing or won't start.
  static Result<Reaper> start(const std::filesystem::path& tmpdir, const std::vector<std::filesystem::path>& folders);

  Reaper(Reaper&&) noexcept;
  Reaper& operator=(Reaper&&) noexcept;
  Reaper(const Reaper&) = delete;
  Reaper& operator=(const Reaper&) = delete;
  // Dismisses the guard: it is killed and reaped without touching anything.
  // Drop it before reaping the guarded group's leader, so the group id
  // cannot have been reused when a guard that saw its pipe close acts.
  ~Reaper();

  // Hands the guard the group to end. Fails when the guard is gone.
  Result<void> guard_group(pid_t group);

  pid_t pid() const { return guard_ ? guard_->pid() : -1; }

 private:
  explicit Reaper(ChildProcess guard);
  void dismiss();

  std::optional<ChildProcess> guard_;
};

// The guard program: beside the shared object or program holding the engine,
// else where the build put it. Nothing when neither is there.
std::optional<std::filesystem::path> reaper_program();

}  // namespace corvane::util
