/*
 * Serves the dashboard control socket on a background thread, one connection at a time. Each
 * connection is checked for its user, gives one request line, gets one reply and is closed. The
 * thread and its owner share two flags: one asks the loop to stop, the other reports that it has
 * ended. The listener must be non-blocking, or the loop could not look at the stop flag between
 * connections.
 */
#include "binding/dashboard/control_bridge.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <optional>

#include <fmt/format.h>

#include "cli/src/connection/control_socket.hpp"
#include "cli/src/connection/sidecar_files.hpp"

namespace corvane::binding::dashboard {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kIdlePollMs = 25;
constexpr int kStreamTimeoutMs = 250;
constexpr auto kStopWait = std::chrono::milliseconds(750);
constexpr auto kStopRetry = std::chrono::milliseconds(10);
constexpr std::size_t kMaxDiscarded = 1 << 20;

// Splits milliseconds into seconds and microseconds: 250 becomes 0 s and 250000 µs.
void set_timeout(int fd, int option, int ms) {
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  (void)::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof(tv));
}

// Bytes up to and including the first "\n", at most kMaxControlLine; what came
// before end of stream, the time-out or an error otherwise.
std::string read_line(int fd) {
  std::string line;
  char buffer[4096];
  while (line.size() < kMaxControlLine) {
    // Never asks for more than the room left: with 16000 bytes held, at most 384 more are read.
    std::size_t want = std::min(sizeof(buffer), kMaxControlLine - line.size());
    ssize_t n = ::recv(fd, buffer, want, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::string_view got(buffer, static_cast<std::size_t>(n));
    if (auto newline = got.find('\n'); newline != std::string_view::npos) {
      // Bytes after the newline in the same chunk are dropped, since a connection carries one
      // request.
      line.append(got.substr(0, newline + 1));
      break;
    }
    line.append(got);
  }
  return line;
}

void send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // Without MSG_NOSIGNAL, a client that has already closed would raise SIGPIPE, which ends the
    // process by default.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

// What the client still sends after the reply is read and dropped (to its end
// of stream, the time-out or a bound): closing a Unix socket with unread
// input resets it, and the client would lose the reply.
void discard_input(int fd) {
  ::shutdown(fd, SHUT_WR);
  char buffer[4096];
  // The byte bound keeps a client that never stops sending from holding the thread.
  for (std::size_t dropped = 0; dropped < kMaxDiscarded;) {
    ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    dropped += static_cast<std::size_t>(n);
  }
}

void serve(int fd, const fs::path& dir, const std::string& session) {
  if (!connection::peer_is_same_user(fd)) return;
  // Set before the first read, so a silent client cannot block the loop for good. The limit
  // applies to each call, not to the whole exchange.
  set_timeout(fd, SO_RCVTIMEO, kStreamTimeoutMs);
  set_timeout(fd, SO_SNDTIMEO, kStreamTimeoutMs);
  ControlAnswer answer = answer_control_line(read_line(fd), session);
  // Done before replying, so the cleanup has already run when the client reads its answer.
  if (answer.detach) connection::cleanup_dashboard_sidecar_files(dir, session);
  send_all(fd, answer.reply);
  discard_input(fd);
}

void run_control_loop(util::UniqueFd listener, std::shared_ptr<std::atomic<bool>> stop_flag, std::string session,
                      fs::path dir) {
  while (!stop_flag->load()) {
    // Linux does not pass the listener's non-blocking mode on, so the connection blocks and its
    // time-outs take effect.
    util::UniqueFd connection(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!connection) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) {
        // Sleeps until a client arrives or 25 ms pass, then the stop flag is read again.
        pollfd waiting{listener.get(), POLLIN, 0};
        (void)::poll(&waiting, 1, kIdlePollMs);
        continue;
      }
      return;  // the socket is unusable; it stops answering
    }
    serve(connection.get(), dir, session);
  }
}

}  // namespace

Result<std::unique_ptr<ControlBridge>> ControlBridge::start(util::UniqueFd listener, fs::path dir,
                                                            std::string session) {
  std::unique_ptr<ControlBridge> bridge(new ControlBridge());
  // Computed before `dir` and `session` are moved into the thread's lambda.
  bridge->socket_path_ = connection::sidecar_path(dir, session, "sock");
  bridge->stop_flag_ = std::make_shared<std::atomic<bool>>(false);
  bridge->finished_flag_ = std::make_shared<std::atomic<bool>>(false);
  try {
    // The lambda owns the listener and shares the flags, and it captures no pointer to the bridge,
    // so it can outlive a bridge that has given up waiting.
    bridge->thread_ = std::thread(
        [listener = std::move(listener), stop = bridge->stop_flag_, finished = bridge->finished_flag_,
         session = std::move(session), dir = std::move(dir)]() mutable {
          run_control_loop(std::move(listener), stop, std::move(session), std::move(dir));
          finished->store(true);
        });
  } catch (const std::exception& e) {
    return fail(fmt::format("failed to start dashboard control bridge: {}", e.what()));
  }
  return bridge;
}

// With 10 ms pauses the thread gets up to about 75 checks to finish.
ControlBridge::~ControlBridge() {
  stop_flag_->store(true);
  (void)connection::connects(socket_path_);  // wakes an accept that is waiting
  if (!thread_.joinable()) return;
  auto deadline = Clock::now() + kStopWait;
  while (!finished_flag_->load() && Clock::now() < deadline) {
    std::this_thread::sleep_for(kStopRetry);
    (void)connection::connects(socket_path_);
  }
  // Joining returns promptly once the flag is set. Otherwise the thread must be detached, because
  // destroying a joinable std::thread terminates the process.
  if (finished_flag_->load()) thread_.join();
  else thread_.detach();
}

}  // namespace corvane::binding::dashboard
