#pragma once
// Child processes, started with posix_spawn (the engine lives inside a Python
// process and never forks): argv as a vector, never a shell.
//
// Every child leads a new process group of its own (or a new session, which
// brings one), starts with all descriptors but 0, 1 and 2 closed, every signal
// at its default action and an empty signal mask. A ChildProcess owns its
// child: dropping it kills the whole group with SIGKILL and reaps the child,
// unless `release_group` reaped it first.

#include "cli/src/util/result.hpp"

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::util {

// An owned file descriptor, closed on destruction.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  explicit operator bool() const { return valid(); }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// Where a standard stream of the child goes.
enum class Stdio {
  inherit,  // the parent's own
  null,     // /dev/null
  pipe,     // a pipe whose other end the parent gets
};

struct SpawnOptions {
  // argv[0] is the program: a path, or a bare name looked up in PATH.
  std::vector<std::string> argv;
  // The child's whole environment ("NAME=value"); the parent's when absent.
  std::optional<std::vector<std::string>> environment{};
  // Applied over that environment in order: a value sets, nullopt removes.
  std::vector<std::pair<std::string, std::optional<std::string>>> env_overrides{};
  // Working directory of the child; the parent's when absent.
  std::optional<std::string> cwd{};
  Stdio stdin_mode = Stdio::inherit;
  Stdio stdout_mode = Stdio::inherit;
  Stdio stderr_mode = Stdio::inherit;
  // The child leads a session of its own. Where the scheduler shares the CPU
  // between sessions first (Linux autogroups), the child then gets a share of
  // its own instead of a part of ours.
  bool own_session = false;
};

// How a child ended.
struct ExitStatus {
  std::optional<int> code;    // exit code of a normal exit
  std::optional<int> signal;  // signal that ended it
  // Neither is set when the child was reaped elsewhere and its status is lost.

  bool success() const { return code == 0; }
  // "exit status: 1", "signal: 9 (SIGKILL)", or "unknown status".
  std::string describe() const;
};

struct SpawnError {
  std::string program;
  int error = 0;  // errno

  // The system's text for `error`, e.g. "No such file or directory".
  std::string reason() const;
  // "Failed to start \"{program}\": {reason}".
  std::string message() const;
};

class ChildProcess {
 public:
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // SIGKILL to the whole group, then reaps the child (unless already reaped).
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  // The child leads its own group, so the group id is its pid.
  pid_t process_group() const { return pid_; }

  // The exit status once the child has ended, without blocking.
  //
  // The ended child stays unreaped (a zombie holding its pid, so that the
  // group id can't be reused) until the ChildProcess is dropped; kill_group
  // therefore still reaches the rest of the group after the leader is gone.
  Result<std::optional<ExitStatus>> try_wait();
  // Blocks until the child ends.
  Result<ExitStatus> wait();
  // Blocks until the child ends or `limit` passes (nullopt: still running).
  Result<std::optional<ExitStatus>> wait_for(std::chrono::milliseconds limit);
  // The status seen by an earlier wait, if any.
  std::optional<ExitStatus> exit_status() const;

  // Signals the whole process group / the child alone. Errors are ignored; a
  // no-op once the child has been reaped (its pid may have been reused).
  void kill_group(int signal);
  void kill(int signal);
  // SIGKILL to the child and its group; waits for the child, then up to
  // `limit` for the rest of the group to be gone: a killed process lives on
  // while the kernel takes it down. False when some of it was still alive.
  bool kill_and_wait_group(std::chrono::milliseconds limit = std::chrono::seconds(2));
  // Once the child has ended: reaps it without signalling its group, so what
  // it left running in the background lives on. False (and nothing done)
  // while it still runs.
  bool release_group();
  // Lets a running child go: it is neither signalled nor reaped, and lives on
  // (reaped by whoever inherits it once this process ends). For a program
  // that starts a server meant to outlive it; nothing else should.
  void disown();

  // The parent's ends of the pipes asked for (invalid otherwise); take_* moves
  // the descriptor out.
  UniqueFd& stdin_pipe() { return stdin_; }
  UniqueFd& stdout_pipe() { return stdout_; }
  UniqueFd& stderr_pipe() { return stderr_; }
  UniqueFd take_stdin() { return std::move(stdin_); }
  UniqueFd take_stdout() { return std::move(stdout_); }
  UniqueFd take_stderr() { return std::move(stderr_); }

 private:
  friend std::expected<ChildProcess, SpawnError> spawn(const SpawnOptions& options);
  ChildProcess(pid_t pid, UniqueFd pidfd) : pid_(pid), pidfd_(std::move(pidfd)) {}

  // Under lock_: checks for an exit without blocking, and records it.
  Result<bool> poll_exit();
  void reap_and_forget();

  pid_t pid_ = -1;
  UniqueFd pidfd_;  // readable once the child has ended
  UniqueFd stdin_, stdout_, stderr_;
  mutable std::mutex lock_;  // guards status_ and reaped_ against kill/wait from other threads
  std::optional<ExitStatus> status_;
  bool reaped_ = false;
};

// Starts a child. Fails with the program name and the system's error text
// (missing executable, permission, pipes).
std::expected<ChildProcess, SpawnError> spawn(const SpawnOptions& options);

// Waits until `fd` is readable (data or end of stream) or `deadline` passes:
// true when readable, false on time-out.
Result<bool> wait_readable(int fd, std::chrono::steady_clock::time_point deadline);

struct PipeRead {
  std::string data;
  bool timed_out = false;  // the deadline came before end of stream
  bool full = false;       // `limit` bytes came before end of stream
};
// Reads `fd` to end of stream, until `deadline` or until `limit` bytes are
// read (then with what came so far; the rest stays in the pipe).
Result<PipeRead> read_all(int fd, std::chrono::steady_clock::time_point deadline,
                          std::size_t limit = static_cast<std::size_t>(-1));

// PATH lookup of an executable, as a shell would do it: the first regular,
// executable file named `name` in the directories of PATH (an empty entry is
// the current directory). A name with a "/" is checked as it is.
std::optional<std::string> find_in_path(std::string_view name);

namespace detail {
// Linux specifics (process_linux.cpp).
// A descriptor that becomes readable when `pid` ends; invalid if unsupported.
UniqueFd open_pidfd(pid_t pid);
// A spawn file action that closes every descriptor from `lowest` on.
int add_close_from(void* file_actions, int lowest);
}  // namespace detail

}  // namespace corvane::util
