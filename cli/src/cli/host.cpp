#include "cli/src/cli/host.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "adapter/options.hpp"
#include "adapter/session.hpp"
#include "cli/src/cli/protocol.hpp"
#include "cli/src/connection/control_socket.hpp"
#include "cli/src/connection/sidecar_files.hpp"
#include "cli/src/connection/socket_dir.hpp"
#include "cli/src/install/installer.hpp"
#include "cli/src/util/env.hpp"
#include "cli/src/validation/session_name.hpp"

namespace corvane::cli {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kTickMs = 1000;
constexpr int kRequestTimeoutMs = 10000;

void write_fd(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string dumped(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

Json failure(std::string_view message) { return {{"error", message}, {"success", false}}; }

void set_timeout(int fd, int option, int ms) {
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  (void)::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof(tv));
}

// The request line without its "\n"; nothing when the peer sent none in time
// or one longer than the limit.
std::optional<std::string> read_request(int fd) {
  std::string line;
  char buffer[65536];
  while (line.size() <= kMaxRequestLine) {
    ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::string_view got(buffer, static_cast<std::size_t>(n));
    if (auto newline = got.find('\n'); newline != std::string_view::npos) {
      line.append(got.substr(0, newline));
      return line;
    }
    line.append(got);
  }
  return std::nullopt;
}

void send_reply(int fd, const Json& reply) {
  std::string text = dumped(reply) + "\n";
  std::string_view rest = text;
  while (!rest.empty()) {
    ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::uint64_t idle_limit_ms() {
  auto text = env::get_non_empty(std::string(kIdleVariable).c_str());
  if (!text) return kDefaultIdleMs;
  char* end = nullptr;
  errno = 0;
  unsigned long long value = std::strtoull(text->c_str(), &end, 10);
  if (errno != 0 || end == text->c_str() || *end != '\0' || text->front() == '-') return kDefaultIdleMs;
  return value;
}

// Appends the command and its answer to the request log the environment
// names (tests).
void log_request(const Json& command, const Json& answer) {
  auto path = env::get_non_empty(std::string(kRequestLogVariable).c_str());
  if (!path) return;
  int fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  write_fd(fd, dumped(Json{{"answer", answer}, {"command", command}}) + "\n");
  ::close(fd);
}

class Host {
 public:
  Host(std::string session, fs::path dir, util::UniqueFd listener, std::shared_ptr<adapter::Session> engine,
       int signals)
      : session_(std::move(session)), dir_(std::move(dir)), listener_(std::move(listener)),
        engine_(std::move(engine)), signals_(signals) {}

  // Serves until the session ends; then closes the engine and removes the
  // session's side files.
  void serve() {
    const std::uint64_t idle_ms = idle_limit_ms();
    auto last_command = Clock::now();
    bool had_browser = false;
    for (;;) {
      pollfd waiting[2] = {{listener_.get(), POLLIN, 0}, {signals_, POLLIN, 0}};
      int ready = ::poll(waiting, 2, kTickMs);
      if (ready < 0 && errno != EINTR) break;
      if (waiting[1].revents) break;  // SIGTERM, SIGINT, SIGHUP
      if (ready > 0 && waiting[0].revents) {
        util::UniqueFd connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (connection && serve_one(connection.get())) break;
        last_command = Clock::now();
        had_browser = engine_->holds_browser();
        continue;
      }
      if (idle_ms && Clock::now() - last_command >= std::chrono::milliseconds(idle_ms)) break;
      // The browser went (closed, or its process ended): so does the host.
      if (had_browser && !engine_->holds_browser()) break;
    }
    end();
  }

 private:
  // One request and its answer; true when the session is to end.
  bool serve_one(int fd) {
    if (!connection::peer_is_same_user(fd)) return false;
    set_timeout(fd, SO_RCVTIMEO, kRequestTimeoutMs);
    auto line = read_request(fd);
    if (!line) {
      send_reply(fd, failure("Invalid command request: no complete line"));
      return false;
    }
    Json request = Json::parse(*line, nullptr, false);
    if (!request.is_object()) {
      send_reply(fd, failure("Invalid command request: not a JSON object"));
      return false;
    }
    // The command line's envelope, or a bare command (the dashboard's relay).
    Json command = request.contains("command") ? request["command"] : request;
    if (!command.is_object()) {
      send_reply(fd, failure("Invalid command request: the command is not a JSON object"));
      return false;
    }
    Json received = command;
    auto action = command.find("action");
    const bool closes = action != command.end() && *action == "close";
    // The command runs in the caller's directory, or not at all: relative
    // paths it names must not land elsewhere.
    if (auto cwd = request.find("cwd"); cwd != request.end() && cwd->is_string()) {
      std::error_code error;
      fs::current_path(cwd->get<std::string>(), error);
      if (error) {
        Json reply = failure(fmt::format("Cannot run the command in the caller's directory '{}': {}. Run it from a "
                                         "directory that exists.",
                                         cwd->get<std::string>(), error.message()));
        log_request(received, reply);
        send_reply(fd, reply);
        return false;
      }
    }
    auto answer = engine_->execute(std::move(command), nullptr);
    std::error_code ignored;
    fs::current_path("/", ignored);
    Json reply = answer ? std::move(*answer) : failure(answer.error());
    log_request(received, reply);
    send_reply(fd, reply);
    return closes && reply.value("success", false);
  }

  void end() {
    engine_->shutdown();
    connection::cleanup_dashboard_sidecar_files(dir_, session_);
    ::unlink(connection::sidecar_path(dir_, session_, "log").c_str());
    // Commands that came meanwhile go to a new host.
    if (connection::make_non_blocking(listener_.get())) {
      while (util::UniqueFd queued{::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC)})
        send_reply(queued.get(), Json{{"restart", true}});
    }
  }

  std::string session_;
  fs::path dir_;
  util::UniqueFd listener_;
  std::shared_ptr<adapter::Session> engine_;
  int signals_;
};

struct HostArgs {
  std::string session;
  std::optional<std::string> engine;
};

// The session's log, emptied, for writing: a regular file of mode 0600 (one
// left by an earlier host keeps no other mode). A link, a FIFO or any other
// kind of file in its place gives nothing.
util::UniqueFd open_log(const fs::path& path) {
  util::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  if (::fchmod(fd.get(), 0600) != 0 || ::ftruncate(fd.get(), 0) != 0) return {};
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return {};
  return fd;
}

std::optional<HostArgs> read_args(const std::vector<std::string>& args) {
  HostArgs read;
  for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
    if (args[i] == "--session") read.session = args[i + 1];
    else if (args[i] == "--engine") read.engine = args[i + 1];
    else return std::nullopt;
  }
  if (args.size() % 2 != 0 || read.session.empty()) return std::nullopt;
  return read;
}

}  // namespace

int run_host(const std::vector<std::string>& args) {
  if (args.size() == 1 && args[0] == "--install") return install::run_install() ? 0 : 1;
  // Until the host serves, failures go to whoever started it.
  util::UniqueFd report(::fcntl(2, F_DUPFD_CLOEXEC, 3));
  auto refuse = [&](std::string_view message) {
    write_fd(report ? report.get() : 2, fmt::format("{}\n", message));
    return 1;
  };
  auto read = read_args(args);
  if (!read) return refuse("usage: corvane-host --session <name> [--engine <engine>] | --install");
  if (!validation::is_valid_session_name(read->session)) return refuse(validation::session_name_error(read->session));
  auto dir = connection::ensure_socket_dir();
  if (!dir) return refuse(dir.error());
  auto listener = connection::bind_control_socket(connection::sidecar_path(*dir, read->session, "sock"),
                                                  read->session);
  if (!listener) return refuse(listener.error());
  const fs::path socket = connection::sidecar_path(*dir, read->session, "sock");

  // What the engine and its children write goes to the session's log: a
  // private regular file, never through a link (else nowhere).
  util::UniqueFd log_fd = open_log(connection::sidecar_path(*dir, read->session, "log"));
  if (!log_fd) log_fd.reset(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  if (log_fd) ::dup2(log_fd.get(), 2);

  // The signals that end the host arrive through a descriptor; the engine's
  // threads, started below, inherit the mask.
  sigset_t ending;
  sigemptyset(&ending);
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&ending, signal);
  ::pthread_sigmask(SIG_BLOCK, &ending, nullptr);
  util::UniqueFd signals(::signalfd(-1, &ending, SFD_CLOEXEC));
  ::signal(SIGPIPE, SIG_IGN);

  adapter::NativeBrowserOptions options;
  options.engine.session = read->session;
  options.engine.engine = read->engine;
  adapter::StartContext context;
  context.thread_name = "corvane-host";
  auto session = adapter::Session::start(std::move(options), context);
  if (!session) {
    ::unlink(socket.c_str());
    return refuse(session.error().message);
  }
  for (auto [kind, content] : {std::pair<std::string_view, std::string>{"pid", std::to_string(::getpid())},
                               {"version", connection::dashboard_version_text(std::nullopt)},
                               {"metadata", connection::session_metadata_text(kHostOwner, "commands", ::getpid())}})
    (void)connection::write_dashboard_text_file(*dir, read->session, kind, content);

  write_fd(report.get(), kReadyLine);
  report.reset();
  Host(read->session, *dir, std::move(*listener), std::move(*session), signals.get()).serve();
  return 0;
}

}  // namespace corvane::cli
