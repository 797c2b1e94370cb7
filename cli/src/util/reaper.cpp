#include "cli/src/util/reaper.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

namespace corvane::util {

namespace {

// The write ends of the guards' pipes, swapped for /dev/null in a child made
// by fork(): only the owner's own end may keep a guard waiting.
class GuardPipes {
 public:
  static GuardPipes& instance() {
    static auto* pipes = new GuardPipes();  // used by fork handlers until the very end
    return *pipes;
  }
  void add(int fd) {
    std::lock_guard lock(mutex_);
    fds_.push_back(fd);
  }
  void remove(int fd) {
    std::lock_guard lock(mutex_);
    std::erase(fds_, fd);
  }

 private:
  GuardPipes() {
    ::pthread_atfork([] { instance().mutex_.lock(); }, [] { instance().mutex_.unlock(); },
                     [] { instance().forget_in_child(); });
  }
  // Runs in the child of fork(), with the mutex taken by the prepare handler.
  void forget_in_child() {
    int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    for (int fd : fds_)
      if (null >= 0) ::dup3(null, fd, O_CLOEXEC);
    if (null >= 0) ::close(null);
    fds_.clear();
    mutex_.unlock();
  }

  std::mutex mutex_;
  std::vector<int> fds_;
};

}  // namespace

Result<Reaper> Reaper::start(const std::filesystem::path& tmpdir, const std::vector<std::filesystem::path>& folders) {
  auto program = reaper_program();
  if (!program) return fail("the browser guard program corvane-reaper was not found beside the engine");
  SpawnOptions options;
  options.argv = {program->string(), tmpdir.string()};
  for (const auto& folder : folders) options.argv.push_back(folder.string());
  options.stdin_mode = Stdio::pipe;
  options.stdout_mode = Stdio::null;
  options.stderr_mode = Stdio::null;
  auto guard = spawn(options);
  if (!guard) return fail(fmt::format("failed to start the browser guard: {}", guard.error().message()));
  return Reaper(std::move(*guard));
}

Reaper::Reaper(ChildProcess guard) : guard_(std::move(guard)) { GuardPipes::instance().add(guard_->stdin_pipe().get()); }

Reaper::Reaper(Reaper&& other) noexcept : guard_(std::exchange(other.guard_, std::nullopt)) {}

Reaper& Reaper::operator=(Reaper&& other) noexcept {
  if (this != &other) {
    dismiss();
    guard_ = std::exchange(other.guard_, std::nullopt);
  }
  return *this;
}

Reaper::~Reaper() { dismiss(); }

void Reaper::dismiss() {
  if (!guard_) return;
  // Killed before its pipe closes, so it never acts on a dismissal.
  guard_->kill_group(SIGKILL);
  GuardPipes::instance().remove(guard_->stdin_pipe().get());
  guard_.reset();
}

Result<void> Reaper::guard_group(pid_t group) {
  if (!guard_ || !guard_->stdin_pipe()) return fail("the browser guard is gone");
  const std::string line = fmt::format("{}\n", group);
  // A guard that died must not take this process with it: SIGPIPE is held
  // back on this thread and a pending one discarded.
  sigset_t pipe_signal, previous;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
  ssize_t n;
  do {
    n = ::write(guard_->stdin_pipe().get(), line.data(), line.size());
  } while (n < 0 && errno == EINTR);
  const int error = errno;
  if (n < 0 && error == EPIPE) {
    const timespec none{};
    ::sigtimedwait(&pipe_signal, nullptr, &none);
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (n == static_cast<ssize_t>(line.size())) return {};
  return fail(fmt::format("the browser guard is gone: {}", n < 0 ? std::strerror(error) : "short write"));
}

}  // namespace corvane::util
