/*
 * Starts child processes with posix_spawn, follows them to their exit, and reads their pipes under
 * a deadline. A child's exit is first observed without reaping it, so its pid and group id stay
 * reserved while signals may still be sent; release_group or the destructor reaps it later. The
 * waiting and signalling methods share the exit status and the reaped flag under one lock, and
 * once the flag is set no more signals go out.
 */
#include "cli/src/util/process.hpp"

#include "cli/src/util/process_table.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace corvane::util {
namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left until `deadline`, rounded up, for poll(); -1 for "forever".
int poll_timeout(std::optional<Clock::time_point> deadline) {
  if (!deadline) return -1;
  // Rounding up turns 0.3 ms into 1, where 0 would make the caller's loop spin until the deadline.
  // A past deadline gives 0, and the cap of 60,000 keeps the cast in range, so callers must loop
  // and check the clock themselves.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

// RAII for the two posix_spawn configuration objects.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// An override first removes each entry of its name, then adds the new value if there is one;
// without a value the variable is just unset. The '=' test keeps longer names apart: overriding
// "PATH" drops "PATH=/bin" but leaves "PATHS=x".
std::vector<std::string> child_environment(const SpawnOptions& options) {
  std::vector<std::string> env;
  if (options.environment) {
    env = *options.environment;
  } else {
    for (char** entry = environ; entry && *entry; ++entry) env.emplace_back(*entry);
  }
  for (const auto& [name, value] : options.env_overrides) {
    std::erase_if(env, [&](const std::string& entry) {
      return entry.size() > name.size() && entry[name.size()] == '=' && entry.starts_with(name);
    });
    if (value) env.push_back(name + "=" + *value);
  }
  return env;
}

// The pointers refer to the strings' own buffers, so `items` must outlive the result and stay
// unchanged. The closing null pointer ends the list for exec.
std::vector<char*> c_strings(std::vector<std::string>& items) {
  std::vector<char*> out;
  out.reserve(items.size() + 1);
  for (auto& item : items) out.push_back(item.data());
  out.push_back(nullptr);
  return out;
}

// si_status holds the exit code after a normal exit and the signal number after a death by signal,
// so exactly one of the two fields is set.
ExitStatus status_from(const siginfo_t& info) {
  ExitStatus status;
  if (info.si_code == CLD_EXITED) status.code = info.si_status; else status.signal = info.si_status;
  return status;
}

// stat follows links, so a link to a program counts. The regular-file test excludes directories,
// for which X_OK would only mean they can be searched.
bool is_executable_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

std::string ExitStatus::describe() const {
  if (code) return fmt::format("exit status: {}", *code);
  if (signal) {
    // The abbreviation comes without its prefix, giving "signal: 9 (SIGKILL)"; it is null for a
    // number without a name.
    const char* name = ::sigabbrev_np(*signal);
    return name ? fmt::format("signal: {} (SIG{})", *signal, name) : fmt::format("signal: {}", *signal);
  }
  return "unknown status";
}

std::string SpawnError::reason() const { return std::strerror(error); }

std::string SpawnError::message() const {
  return fmt::format("Failed to start \"{}\": {}", program, reason());
}

std::expected<ChildProcess, SpawnError> spawn(const SpawnOptions& options) {
  if (options.argv.empty() || options.argv.front().empty()) {
    return std::unexpected(SpawnError{"", EINVAL});
  }
  const std::string& program = options.argv.front();
  auto failed = [&](int error) { return std::unexpected(SpawnError{program, error}); };
  // A '=' inside a name would move the boundary: name "A=B" with value "c" would reach the child
  // as A set to "B=c".
  for (const auto& [name, value] : options.env_overrides) {
    if (name.empty() || name.find('=') != std::string::npos) return failed(EINVAL);
  }

  SpawnSetup setup;
  // Parent ends of the pipes, by stream; the child ends close when we leave.
  UniqueFd parent_end[3];
  UniqueFd child_end[3];
  const Stdio modes[3] = {options.stdin_mode, options.stdout_mode, options.stderr_mode};
  for (int stream = 0; stream < 3; ++stream) {
    switch (modes[stream]) {
      case Stdio::inherit:
        break;
      case Stdio::null:
        // The posix_spawn family returns its error number instead of setting errno, so `rc` is
        // what gets reported.
        if (int rc = posix_spawn_file_actions_addopen(&setup.actions, stream, "/dev/null",
                                                      stream == 0 ? O_RDONLY : O_WRONLY, 0)) {
          return failed(rc);
        }
        break;
      case Stdio::pipe: {
        int fds[2];
        // Close-on-exec keeps both ends out of other programs started meanwhile. A stray copy of a
        // write end would keep the reader from seeing end of stream.
        if (::pipe2(fds, O_CLOEXEC) != 0) return failed(errno);
        UniqueFd read_end(fds[0]), write_end(fds[1]);
        parent_end[stream] = stream == 0 ? std::move(write_end) : std::move(read_end);
        child_end[stream] = stream == 0 ? std::move(read_end) : std::move(write_end);
        // dup2 onto the stream clears close-on-exec on the copy.
        if (int rc = posix_spawn_file_actions_adddup2(&setup.actions, child_end[stream].get(), stream)) {
          return failed(rc);
        }
        break;
      }
    }
  }
  // File actions run in the order they were added, so this must come after the dup2 actions, which
  // still need the pipe descriptors.
  if (int rc = detail::add_close_from(&setup.actions, 3)) return failed(rc);
  // The directory changes before the program is executed, so a relative program path containing a
  // slash is resolved from `cwd`.
  if (options.cwd) {
    if (int rc = posix_spawn_file_actions_addchdir_np(&setup.actions, options.cwd->c_str())) {
      return failed(rc);
    }
  }

  // Ignored signals and the blocked mask survive exec. Resetting both keeps the child from
  // inheriting, say, an ignored SIGPIPE.
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&setup.attr, &all);
  posix_spawnattr_setsigmask(&setup.attr, &none);
  // A new session brings a new group: the child cannot also set one.
  posix_spawnattr_setpgroup(&setup.attr, 0);
  // Either flag makes the child leader of a group whose id equals its pid, which the later
  // kill(-pid_) calls rely on.
  posix_spawnattr_setflags(&setup.attr, (options.own_session ? POSIX_SPAWN_SETSID : POSIX_SPAWN_SETPGROUP) |
                                            POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<std::string> args = options.argv;
  std::vector<std::string> env = child_environment(options);
  std::vector<char*> argv = c_strings(args);
  std::vector<char*> envp = c_strings(env);

  pid_t pid = -1;
  // A bare name is searched for in this process's PATH, not in one set through the child's
  // environment.
  const bool search = program.find('/') == std::string::npos;
  int rc = search ? ::posix_spawnp(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(), envp.data())
                  : ::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(), envp.data());
  if (rc != 0) return failed(rc);

  ChildProcess child(pid, detail::open_pidfd(pid));
  child.stdin_ = std::move(parent_end[0]);
  child.stdout_ = std::move(parent_end[1]);
  child.stderr_ = std::move(parent_end[2]);
  return child;
}

// The source's pid becomes -1, so its destructor does nothing. The lock is neither moved nor
// taken, so no other thread may be using the source.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::move(other.pidfd_)),
      stdin_(std::move(other.stdin_)),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)),
      status_(std::move(other.status_)),
      reaped_(other.reaped_) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // The child held so far is killed and reaped before its fields are overwritten, or it would be
    // left behind.
    reap_and_forget();
    pid_ = std::exchange(other.pid_, -1);
    pidfd_ = std::move(other.pidfd_);
    stdin_ = std::move(other.stdin_);
    stdout_ = std::move(other.stdout_);
    stderr_ = std::move(other.stderr_);
    status_ = std::move(other.status_);
    reaped_ = other.reaped_;
  }
  return *this;
}

ChildProcess::~ChildProcess() { reap_and_forget(); }

// Kills the whole group before reaping the leader, whose unreaped pid keeps the group id from
// being reused. After release_group or disown the flag is already set, so remaining processes are
// left running and only descriptors are closed.
void ChildProcess::reap_and_forget() {
  if (pid_ <= 0) return;
  stdin_.reset();
  stdout_.reset();
  stderr_.reset();
  std::lock_guard lock(lock_);
  if (!reaped_) {
    ::kill(-pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
  }
  pidfd_.reset();
  pid_ = -1;
}

// The caller holds lock_. WNOWAIT leaves the exited child unreaped, and the status is cached for
// later calls. With WNOHANG a running child also yields 0, told apart by the si_pid left at zero.
Result<bool> ChildProcess::poll_exit() {
  if (status_) return true;
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
      if (info.si_pid == 0) return false;
      status_ = status_from(info);
      return true;
    }
    if (errno == EINTR) continue;
    if (errno == ECHILD) {
      // Reaped behind our back (or SIGCHLD ignored): the status is lost.
      status_ = ExitStatus{};
      reaped_ = true;
      return true;
    }
    return fail(fmt::format("Failed to check process {}: {}", pid_, std::strerror(errno)));
  }
}

Result<std::optional<ExitStatus>> ChildProcess::try_wait() {
  std::lock_guard lock(lock_);
  auto exited = poll_exit();
  if (!exited) return fail(exited.error());
  return *exited ? status_ : std::nullopt;
}

// The status is tried before the clock, so a limit of 0 still checks once. The lock is held only
// inside try_wait, so another thread can send signals during the sleep.
Result<std::optional<ExitStatus>> ChildProcess::wait_for(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    if (auto status = try_wait(); !status || *status) return status;
    if (Clock::now() >= deadline) return std::optional<ExitStatus>{};
    // A pidfd becomes readable when the process exits, which ends the poll early. Without one the
    // loop checks every 10 ms, or sooner when less time is left.
    if (pidfd_) {
      pollfd p{pidfd_.get(), POLLIN, 0};
      ::poll(&p, 1, poll_timeout(deadline));
    } else {
      std::this_thread::sleep_for(std::min<Clock::duration>(std::chrono::milliseconds(10),
                                                            deadline - Clock::now()));
    }
  }
}

// Waits in slices of a day, because wait_for adds its limit to the current time and a maximal
// duration would overflow there.
Result<ExitStatus> ChildProcess::wait() {
  for (;;) {
    auto status = wait_for(std::chrono::hours(24));
    if (!status) return fail(status.error());
    if (*status) return **status;
  }
}

std::optional<ExitStatus> ChildProcess::exit_status() const {
  std::lock_guard lock(lock_);
  return status_;
}

// The flag is tested and the signal sent under one lock, so release_group cannot reap in between
// and free the id for another group.
void ChildProcess::kill_group(int signal) {
  std::lock_guard lock(lock_);
  if (pid_ > 0 && !reaped_) ::kill(-pid_, signal);
}

void ChildProcess::kill(int signal) {
  std::lock_guard lock(lock_);
  if (pid_ > 0 && !reaped_) ::kill(pid_, signal);
}

// wait() leaves the leader unreaped, so the group id stays valid while the other members are
// checked. `limit` starts only after the leader's exit; false means a member was still alive when
// it ran out.
bool ChildProcess::kill_and_wait_group(std::chrono::milliseconds limit) {
  if (pid_ <= 0) return true;
  kill(SIGKILL);
  kill_group(SIGKILL);
  (void)wait();
  {
    std::lock_guard lock(lock_);
    if (reaped_) return true;  // reaped elsewhere: the group id may be another's by now
  }
  const auto deadline = Clock::now() + limit;
  for (;;) {
    if (!group_has_live_process(pid_)) return true;
    if (Clock::now() >= deadline) return false;
    // Again, for a member that forked as the first signal came.
    kill_group(SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Returns false while the child runs or its state cannot be read. poll_exit stores the status
// first, so reaping with a null status pointer loses nothing; it may also set the flag itself,
// hence the second test.
bool ChildProcess::release_group() {
  std::lock_guard lock(lock_);
  if (pid_ <= 0 || reaped_) return true;
  if (auto exited = poll_exit(); !exited || !*exited) return false;
  if (!reaped_) {
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
  }
  return true;
}

// Marks the child as reaped without waiting for it, so the destructor neither kills it nor blocks
// on it.
void ChildProcess::disown() {
  std::lock_guard lock(lock_);
  reaped_ = true;
}

// A deadline already past still polls once with timeout 0, so data that is ready is reported as
// readable.
Result<bool> wait_readable(int fd, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    int n = ::poll(&p, 1, poll_timeout(deadline));
    if (n > 0) return true;  // data, end of stream or an error the read will report
    if (n == 0) {
      if (Clock::now() >= deadline) return false;
      continue;  // poll's limit is capped; wait on
    }
    if (errno != EINTR) return fail(fmt::format("Failed to wait for pipe: {}", std::strerror(errno)));
  }
}

// The deadline covers the whole read, and a timeout returns what has arrived so far. Reaching the
// limit sets `full` before end of stream is looked for, so a stream of exactly `limit` bytes is
// reported full too.
Result<PipeRead> read_all(int fd, std::chrono::steady_clock::time_point deadline, std::size_t limit) {
  PipeRead out;
  char buffer[65536];
  for (;;) {
    if (out.data.size() >= limit) {
      out.full = true;
      return out;
    }
    auto readable = wait_readable(fd, deadline);
    if (!readable) return fail(readable.error());
    if (!*readable) {
      out.timed_out = true;
      return out;
    }
    // The request never exceeds the room left: with a limit of 100,000 and 65,536 bytes stored, it
    // asks for 34,464.
    ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, limit - out.data.size()));
    if (n > 0) {
      out.data.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      return out;
    } else if (errno != EINTR && errno != EAGAIN) {
      return fail(fmt::format("Failed to read from pipe: {}", std::strerror(errno)));
    }
  }
}

// A name with a slash is tested as given, without a search. Otherwise the first match in PATH
// order wins, with a fixed list standing in when PATH is unset.
std::optional<std::string> find_in_path(std::string_view name) {
  if (name.empty()) return std::nullopt;
  std::string wanted(name);
  if (wanted.find('/') != std::string::npos) {
    return is_executable_file(wanted) ? std::optional(wanted) : std::nullopt;
  }
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  for (;;) {
    std::size_t colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    // An empty entry means the current directory, as in the middle of "/bin::/usr/bin".
    std::string candidate = fmt::format("{}/{}", dir.empty() ? "." : dir, wanted);
    if (is_executable_file(candidate)) return candidate;
    if (colon == std::string_view::npos) return std::nullopt;
    dirs.remove_prefix(colon + 1);
  }
}

}  // namespace corvane::util
