/*
 * Starts the engine as a child process and hands it over once its DevTools endpoint answers. The
 * launch picks an executable and a port, spawns the child and sets two threads draining its pipes.
 * It then alternates between checking for an exit and probing the port until the limit. The
 * threads share mutex-guarded line buffers with the waiting coroutine, which quotes them in its
 * errors. The resulting process object owns the child and kills its group on destruction.
 */
#include "cli/src/native/cdp/lightpanda.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <system_error>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "cli/src/install/browsers_dir.hpp"
#include "cli/src/native/cdp/chrome.hpp"
#include "cli/src/native/cdp/discovery.hpp"
#include "cli/src/util/text.hpp"

namespace corvane::cdp {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

using util::join;

// This bounds the whole wait, while kProbeLimit goes to each of the three discovery steps within
// one round.
constexpr auto kReadyLimit = std::chrono::milliseconds(10000);
constexpr auto kProbeLimit = std::chrono::milliseconds(500);
constexpr auto kProbePause = std::chrono::milliseconds(100);
constexpr auto kExitGrace = std::chrono::milliseconds(25);

asio::awaitable<void> pause(std::chrono::milliseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  boost::system::error_code ec;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

// A free loopback port: bind port 0, read it, close again.
Result<std::uint16_t> free_loopback_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(std::strerror(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The kernel picks the port during bind, and getsockname writes it back into address in network
  // byte order.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    // Saved first because close may overwrite errno.
    int err = errno;
    ::close(fd);
    return fail(std::strerror(err));
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

// Copies under the lock, since a drainer thread may still be pushing lines while the message is
// built.
std::vector<std::string> snapshot(LineBuffer& buffer) {
  std::lock_guard lock(buffer.mutex);
  return {buffer.lines.begin(), buffer.lines.end()};
}

}  // namespace

std::optional<std::string> find_lightpanda() {
  if (auto found = util::find_in_path("lightpanda")) return found;
  if (auto home = install::home_dir()) {
    for (const char* rel : {".lightpanda/lightpanda", ".local/bin/lightpanda"}) {
      std::error_code ec;
      // The error_code form makes a path that cannot be checked count as absent instead of
      // throwing.
      if (auto candidate = *home / rel; fs::exists(candidate, ec)) return candidate.string();
    }
  }
  return std::nullopt;
}

std::vector<std::string> build_lightpanda_serve_args(std::uint16_t port, const std::optional<std::string>& proxy) {
  std::vector<std::string> args = {"serve", "--host", "127.0.0.1", "--port", std::to_string(port)};
  if (proxy) {
    args.emplace_back("--http_proxy");
    args.push_back(*proxy);
  }
  return args;
}

void push_bounded(LineBuffer& buffer, std::string line) {
  std::lock_guard lock(buffer.mutex);
  // With 40 lines held, the oldest is dropped before the 41st goes in, so the size never passes
  // kMaxLines.
  if (buffer.lines.size() >= LineBuffer::kMaxLines) buffer.lines.pop_front();
  buffer.lines.push_back(std::move(line));
}

// Goes on reading after a successful launch, because an engine writing to a full pipe that nobody
// reads would block. The thread owns the descriptor and a share of the buffer, so neither depends
// on how long the launcher lives.
void drain_reader(util::UniqueFd fd, std::shared_ptr<LineBuffer> buffer) {
  PipeLineReader reader(fd.get());
  for (;;) {
    auto read = reader.next();
    if (!read || read->status != PipeLineReader::Status::line) return;
    push_bounded(*buffer, std::move(read->line));
  }
}

Result<LaunchLogBuffer> start_log_drainers(util::ChildProcess& child) {
  util::UniqueFd out = child.take_stdout();
  if (!out) {
    child.kill_group(SIGKILL);
    return fail("Failed to capture Lightpanda stdout");
  }
  util::UniqueFd err = child.take_stderr();
  if (!err) {
    child.kill_group(SIGKILL);
    return fail("Failed to capture Lightpanda stderr");
  }
  LaunchLogBuffer logs{std::make_shared<LineBuffer>(), std::make_shared<LineBuffer>()};
  // std::thread throws when the system cannot create a thread. If only the second one fails, the
  // first is already detached and ends when the killed group's output does.
  try {
    std::thread(drain_reader, std::move(out), logs.stdout_lines).detach();
    std::thread(drain_reader, std::move(err), logs.stderr_lines).detach();
  } catch (const std::system_error& e) {
    child.kill_group(SIGKILL);
    return fail(fmt::format("Failed to start the Lightpanda output drainers: {}", e.what()));
  }
  return logs;
}

std::string lightpanda_launch_error(std::string_view message, const LaunchLogBuffer& logs,
                                    const std::optional<std::string>& last_probe_error) {
  // A null buffer reads as empty. The sections keep a fixed order of probe error, stderr, stdout,
  // and the note about missing output appears only when there is none of the three.
  auto out = logs.stdout_lines ? snapshot(*logs.stdout_lines) : std::vector<std::string>{};
  auto err = logs.stderr_lines ? snapshot(*logs.stderr_lines) : std::vector<std::string>{};
  std::vector<std::string> parts;
  if (last_probe_error) parts.push_back(fmt::format("Last probe error: {}", *last_probe_error));
  if (!err.empty()) parts.push_back(fmt::format("Lightpanda stderr (last {} lines):\n  {}", err.size(), join(err, "\n  ")));
  if (!out.empty()) parts.push_back(fmt::format("Lightpanda stdout (last {} lines):\n  {}", out.size(), join(out, "\n  ")));
  if (parts.empty()) return fmt::format("{} (no stdout/stderr output from Lightpanda)", message);
  return fmt::format("{}\n{}", message, join(parts, "\n"));
}

asio::awaitable<Result<std::string>> wait_for_lightpanda_ready(util::ChildProcess& child, std::uint16_t port,
                                                               const LaunchLogBuffer& logs,
                                                               std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::optional<std::string> last_probe_error;
  for (;;) {
    // Checked before each probe, so an engine that died is reported with its exit status rather
    // than as a refused connection.
    if (auto status = child.try_wait(); status && *status) {
      co_await pause(kExitGrace);  // lets the drainers take the last lines
      co_return fail(lightpanda_launch_error(
          fmt::format("Lightpanda exited before CDP became ready (status: {})", (*status)->describe()), logs,
          last_probe_error));
    }
    std::string host = "127.0.0.1";
    auto found = co_await discover_cdp_url_with_timeout(std::move(host), port, std::nullopt, kProbeLimit);
    if (found) co_return found;
    last_probe_error = found.error();
    // Tested after the probe, so even a zero limit allows one attempt, and the last round may run
    // past the deadline.
    if (std::chrono::steady_clock::now() >= deadline)
      co_return fail(lightpanda_launch_error(
          fmt::format("Timed out after {}ms waiting for Lightpanda CDP endpoint on port {}", limit.count(), port),
          logs, last_probe_error));
    co_await pause(kProbePause);
  }
}

asio::awaitable<Result<LightpandaProcess>> launch_lightpanda(LightpandaLaunchOptions options) {
  std::string executable;
  if (options.executable_path) {
    executable = *options.executable_path;
  } else if (auto found = find_lightpanda()) {
    executable = *found;
  } else {
    co_return fail(
        "Lightpanda not found. Install it from https://lightpanda.io/docs/getting-started/installation "
        "or use --executable-path.");
  }
  auto port = free_loopback_port();
  if (!port) co_return fail(fmt::format("Failed to find an available port for Lightpanda: {}", port.error()));

  util::SpawnOptions spawn;
  spawn.argv.push_back(executable);
  for (auto& arg : build_lightpanda_serve_args(*port, options.proxy)) spawn.argv.push_back(std::move(arg));
  spawn.stdin_mode = util::Stdio::null;
  spawn.stdout_mode = util::Stdio::pipe;
  spawn.stderr_mode = util::Stdio::pipe;
  auto child = util::spawn(spawn);
  if (!child)
    co_return fail(fmt::format("Failed to launch Lightpanda at {}: {}", install::debug_quoted(executable),
                               child.error().reason()));
  // Draining starts before the wait so that startup output cannot fill the pipes and stall the
  // engine, and so that a failure has lines to quote.
  auto logs = start_log_drainers(*child);
  if (!logs) co_return fail(logs.error());
  auto ready = co_await wait_for_lightpanda_ready(*child, *port, *logs, kReadyLimit);
  // No LightpandaProcess owns the child yet, so it is killed and reaped here by hand.
  if (!ready) {
    (void)child->kill_and_wait_group();
    co_return fail(ready.error());
  }
  // The local log handles end with this coroutine; the drainer threads keep the buffers alive
  // through their own shares.
  co_return LightpandaProcess(std::move(*child), std::move(*ready));
}

LightpandaProcess::LightpandaProcess(util::ChildProcess child, std::string ws_url)
    : child_(std::move(child)), ws_url_(std::move(ws_url)) {}

LightpandaProcess::LightpandaProcess(LightpandaProcess&& other) noexcept
    : child_(std::move(other.child_)), ws_url_(std::move(other.ws_url_)) {
  // A moved-from optional still holds a value. Without the reset, the other object's destructor
  // would call kill on a moved-from child.
  other.child_.reset();
}

LightpandaProcess& LightpandaProcess::operator=(LightpandaProcess&& other) noexcept {
  if (this != &other) {
    // The engine held so far is killed and reaped before its handle is overwritten.
    kill();
    child_ = std::move(other.child_);
    other.child_.reset();
    ws_url_ = std::move(other.ws_url_);
  }
  return *this;
}

LightpandaProcess::~LightpandaProcess() { kill(); }

// Gives -1 after kill or after the object has been moved from.
int LightpandaProcess::pid() const { return child_ ? child_->pid() : -1; }

void LightpandaProcess::kill() {
  if (!child_) return;
  // Helpers the engine started go with it; its own group is never reused while unreaped.
  (void)child_->kill_and_wait_group();
  // Emptying the handle makes a second kill, or destruction after it, do nothing.
  child_.reset();
}

}  // namespace corvane::cdp
