#include "cli/src/cli/host.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "adapter/cancellation.hpp"
#include "adapter/options.hpp"
#include "adapter/session.hpp"
#include "cli/src/cli/host_link.hpp"
#include "cli/src/cli/protocol.hpp"
#include "cli/src/cli/start_settings.hpp"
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

// Clients served at once. Past them, a new connection takes the place of
// the one that has sent nothing for longest, or is refused at once when each
// has begun its request.
constexpr std::size_t kMaxClients = 64;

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

std::uint64_t idle_limit_ms() {
  auto text = env::get_non_empty(std::string(kIdleVariable).c_str());
  if (!text) return kDefaultIdleMs;
  char* end = nullptr;
  errno = 0;
  unsigned long long value = std::strtoull(text->c_str(), &end, 10);
  if (errno != 0 || end == text->c_str() || *end != '\0' || text->front() == '-') return kDefaultIdleMs;
  return value;
}

// The request log the environment names (tests), if any.
std::optional<std::string> request_log() { return env::get_non_empty(std::string(kRequestLogVariable).c_str()); }

// Appends the command and its answer to the request log.
void log_request(const std::string& path, const Json& command, const Json& answer) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  write_fd(fd, dumped(Json{{"answer", answer}, {"command", command}}) + "\n");
  ::close(fd);
}

// Runs the host's commands on a thread of its own, one at a time in the
// order they came, while the host's thread serves the socket. A command-line
// command runs in its caller's directory; a relayed one (no `cwd`) in that of
// the session's owner: the last command-line command's.
class CommandRunner {
 public:
  struct Job {
    std::uint64_t link;
    Json command;
    std::optional<std::string> cwd;
  };
  struct Answer {
    std::uint64_t link;
    Json reply;
  };

  explicit CommandRunner(std::shared_ptr<adapter::Session> engine)
      : engine_(std::move(engine)), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), log_(request_log()),
        thread_([this] { run(); }) {}
  ~CommandRunner() {
    end();
    thread_.join();
  }

  // Readable once answers are ready or the engine has ended.
  int wake_fd() const { return wake_.get(); }

  void push(Job job) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(job));
    }
    ready_.notify_one();
  }

  std::vector<Answer> take_answers() {
    std::uint64_t count;
    (void)!::read(wake_.get(), &count, sizeof(count));
    std::lock_guard lock(mutex_);
    return std::exchange(answers_, {});
  }

  // The client of `link` hung up: its command is cancelled when it runs,
  // and never runs when it waits.
  void drop(std::uint64_t link) {
    std::lock_guard lock(mutex_);
    std::erase_if(queue_, [&](const Job& job) { return job.link == link; });
    if (running_ && running_link_ == link) running_->cancel();
  }

  // Ends the engine: the running command is cancelled, and those that had
  // not started never run.
  void end() {
    {
      std::lock_guard lock(mutex_);
      ending_ = true;
      queue_.clear();
      if (running_) running_->cancel();
    }
    ready_.notify_one();
  }

  // Every answer was handed out before this holds.
  bool ended() const {
    std::lock_guard lock(mutex_);
    return ended_;
  }

  // No command waits or runs.
  bool idle() const {
    std::lock_guard lock(mutex_);
    return queue_.empty() && !running_;
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ready_.wait(lock, [&] { return ending_ || !queue_.empty(); });
      if (ending_) break;
      Job job = std::move(queue_.front());
      queue_.pop_front();
      running_ = std::make_shared<adapter::CancellationState>();
      running_link_ = job.link;
      auto token = running_;
      lock.unlock();
      Json reply = execute(job, std::move(token));
      lock.lock();
      running_.reset();
      answers_.push_back({job.link, std::move(reply)});
      wake();
    }
    lock.unlock();
    engine_->shutdown();
    lock.lock();
    ended_ = true;
    wake();
  }

  Json execute(Job& job, std::shared_ptr<adapter::CancellationState> token) {
    std::optional<Json> received;
    if (log_) received = job.command;
    Json reply = run_in_folder(job, std::move(token));
    if (log_) log_request(*log_, *received, reply);
    return reply;
  }

  // The command runs in its folder or not at all: relative paths it names
  // must not land elsewhere.
  Json run_in_folder(Job& job, std::shared_ptr<adapter::CancellationState> token) {
    if (!job.cwd && !owner_dir_)
      return failure("Cannot run a relayed command: no command-line command has run in this session yet, so it "
                     "has no folder for its relative paths. Run a corvane command in the session first.");
    const std::string& folder = job.cwd ? *job.cwd : *owner_dir_;
    std::error_code error;
    fs::current_path(folder, error);
    if (error)
      return failure(fmt::format("Cannot run the command in the {} directory '{}': {}. Run it from a directory "
                                 "that exists.",
                                 job.cwd ? "caller's" : "session owner's", folder, error.message()));
    if (job.cwd) owner_dir_ = job.cwd;
    auto answer = engine_->execute(std::move(job.command), std::move(token));
    fs::current_path("/", error);
    return answer ? std::move(*answer) : failure(answer.error());
  }

  void wake() {
    const std::uint64_t one = 1;
    (void)!::write(wake_.get(), &one, sizeof(one));
  }

  std::shared_ptr<adapter::Session> engine_;
  util::UniqueFd wake_;
  const std::optional<std::string> log_;
  std::optional<std::string> owner_dir_;  // the runner's thread alone
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Job> queue_;
  std::shared_ptr<adapter::CancellationState> running_;
  std::uint64_t running_link_ = 0;
  std::vector<Answer> answers_;
  bool ending_ = false;
  bool ended_ = false;
  std::thread thread_;
};

class Host {
 public:
  Host(std::string session, fs::path dir, util::UniqueFd listener, std::shared_ptr<adapter::Session> engine,
       int signals, StartSettings settings)
      : session_(std::move(session)), dir_(std::move(dir)), listener_(std::move(listener)), signals_(signals),
        settings_(std::move(settings)), limits_(exchange_limits()), runner_(std::move(engine)) {}

  // Serves until a signal or the idle time ends the session; then shuts the
  // engine down, removes the session's side files, tells the clients still
  // waiting to restart with a new host and writes the answers still going.
  void serve() {
    const std::uint64_t idle_ms = idle_limit_ms();
    if (!connection::make_non_blocking(listener_.get())) return end_now();
    last_command_ = Clock::now();
    std::vector<pollfd> polled;
    std::vector<std::uint64_t> polled_links;
    for (;;) {
      auto now = Clock::now();
      polled.assign({{signals_, POLLIN, 0}, {runner_.wake_fd(), POLLIN, 0}});
      const bool accepting = static_cast<bool>(listener_);
      if (accepting) polled.push_back({listener_.get(), POLLIN, 0});
      const std::size_t first_link = polled.size();
      polled_links.clear();
      auto due = Clock::time_point::max();
      if (idle_ms && !ending_ && runner_.idle()) due = last_command_ + std::chrono::milliseconds(idle_ms);
      for (auto& [id, link] : links_) {
        polled.push_back({link.fd(), link.events(), 0});
        polled_links.push_back(id);
        due = std::min(due, link.due());
      }
      int wait_ms = due == Clock::time_point::max()
                        ? -1
                        : static_cast<int>(std::clamp<std::int64_t>(
                              std::chrono::ceil<std::chrono::milliseconds>(due - now).count(), 0, 60000));
      if (::poll(polled.data(), polled.size(), wait_ms) < 0 && errno != EINTR) return end_now();
      now = Clock::now();
      if (polled[0].revents) {
        signalfd_siginfo ignored;
        (void)!::read(signals_, &ignored, sizeof(ignored));
        begin_end();  // SIGTERM, SIGINT, SIGHUP
      }
      if (polled[1].revents) take_answers(now);
      for (std::size_t i = 0; i < polled_links.size(); ++i)  // those closed to make room are gone
        if (auto link = links_.find(polled_links[i]); link != links_.end())
          serve_link(link->first, link->second, polled[first_link + i].revents, now);
      for (auto& [id, link] : links_)
        if (auto refused = link.tick(now)) link.answer(dumped(failure(refused->reason)), now);
      drop_finished_links();
      // After the links, so that the places of clients that have gone count free.
      if (accepting && listener_ && polled[2].revents) accept_clients(now, busy());
      if (files_removed_ && links_.empty()) return;
      if (!ending_ && idle_ms && runner_.idle() && now - last_command_ >= std::chrono::milliseconds(idle_ms))
        begin_end();
    }
  }

 private:
  // Takes every waiting connection; past the cap one is answered `past_cap`
  // when no client that has sent nothing can make room for it.
  void accept_clients(Clock::time_point now, const Json& past_cap) {
    for (;;) {
      util::UniqueFd connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (!connection) return;
      if (!connection::peer_is_same_user(connection.get())) continue;
      if (links_.size() >= kMaxClients && !make_room(now)) {
        ClientLink(std::move(connection), limits_, now).answer(dumped(past_cap), now);
        continue;
      }
      links_.emplace(next_link_++, ClientLink(std::move(connection), limits_, now));
    }
  }

  // Closes the client that has sent nothing for longest (the oldest link),
  // telling it why; false when every client has sent something.
  bool make_room(Clock::time_point now) {
    auto idle = std::ranges::find_if(links_, [](const auto& entry) { return entry.second.idle(); });
    if (idle == links_.end()) return false;
    idle->second.answer(dumped(failure(fmt::format(
                            "Invalid command request: nothing came on this connection while the host served {}, the "
                            "most it serves at once; it was closed to make room for a new one, and no command ran",
                            kMaxClients))),
                        now);
    if (idle->second.stage() == ClientLink::Stage::done) links_.erase(idle);
    return links_.size() < kMaxClients;
  }

  // Links that are done go; the command of a client that hung up is dropped.
  void drop_finished_links() {
    for (auto link = links_.begin(); link != links_.end();) {
      if (link->second.stage() != ClientLink::Stage::done) {
        ++link;
        continue;
      }
      if (link->second.hung_up()) runner_.drop(link->first);
      link = links_.erase(link);
    }
  }

  Json busy() const {
    return failure(fmt::format("The host of session '{}' already serves {} clients, the most it serves at once, and "
                               "none of them is idle: this command was not taken and did not run. Run it again once "
                               "one of them has ended.",
                               session_, kMaxClients));
  }

  void serve_link(std::uint64_t id, ClientLink& link, short revents, Clock::time_point now) {
    if (!revents) return;
    if (link.stage() == ClientLink::Stage::reading) {
      auto read = link.read();
      if (auto* request = std::get_if<ClientLink::Request>(&read))
        take(id, link, std::move(request->line), now);
      else if (auto* refused = std::get_if<ClientLink::Refusal>(&read))
        link.answer(dumped(failure(refused->reason)), now);
    } else if (link.stage() == ClientLink::Stage::writing && (revents & POLLOUT)) {
      link.write();
    } else if (revents & (POLLHUP | POLLERR)) {
      link.hang_up();
    }
  }

  // A whole request: answered at once when it cannot run, else queued.
  void take(std::uint64_t id, ClientLink& link, std::string line, Clock::time_point now) {
    Json request = Json::parse(line, nullptr, false);
    line = {};
    if (!request.is_object()) return link.answer(dumped(failure("Invalid command request: not a JSON object")), now);
    // The command line's envelope, or a bare command (the dashboard's relay).
    const bool envelope = request.contains("command");
    Json command = envelope ? std::move(request["command"]) : std::move(request);
    if (!command.is_object())
      return link.answer(dumped(failure("Invalid command request: the command is not a JSON object")), now);
    link.wait(envelope, now);
    if (link.stage() == ClientLink::Stage::done) return;  // hung up
    last_command_ = now;
    if (ending_) return;  // told to restart once the files are gone
    if (envelope) {
      if (auto refused = settings_.refusal(request, session_, ::getpid())) {
        Json reply = failure(*refused);
        if (auto log = request_log()) log_request(*log, command, reply);
        return link.answer(dumped(reply), now);
      }
    }
    std::optional<std::string> cwd;
    if (auto given = request.find("cwd"); envelope && given != request.end() && given->is_string())
      cwd = given->get<std::string>();
    runner_.push({id, std::move(command), std::move(cwd)});
  }

  void take_answers(Clock::time_point now) {
    const bool ended = runner_.ended();
    for (auto& [id, reply] : runner_.take_answers()) {
      last_command_ = now;
      if (auto link = links_.find(id); link != links_.end()) link->second.answer(dumped(reply), now);
    }
    if (ended && !files_removed_) remove_files(now);
  }

  void begin_end() {
    if (!std::exchange(ending_, true)) runner_.end();
  }

  // The engine has ended: its files go, and so does the socket's name, so
  // every client not yet answered, told to restart, reaches a new host.
  void remove_files(Clock::time_point now) {
    connection::cleanup_dashboard_sidecar_files(dir_, session_);
    ::unlink(connection::sidecar_path(dir_, session_, "log").c_str());
    files_removed_ = true;
    accept_clients(now, kRestart);
    listener_.reset();
    for (auto& [id, link] : links_)
      if (link.stage() == ClientLink::Stage::reading || link.stage() == ClientLink::Stage::waiting)
        link.answer(dumped(kRestart), now);
  }

  // The socket failed: the end without serving anyone further.
  void end_now() {
    listener_.reset();
    begin_end();
    while (!runner_.ended()) {
      pollfd wake{runner_.wake_fd(), POLLIN, 0};
      (void)::poll(&wake, 1, -1);
      (void)runner_.take_answers();
    }
    remove_files(Clock::now());
  }

  inline static const Json kRestart = {{"restart", true}};

  std::string session_;
  fs::path dir_;
  util::UniqueFd listener_;
  int signals_;
  StartSettings settings_;
  ExchangeLimits limits_;
  CommandRunner runner_;
  std::map<std::uint64_t, ClientLink> links_;
  std::uint64_t next_link_ = 0;
  Clock::time_point last_command_;
  bool ending_ = false;
  bool files_removed_ = false;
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

  // Read before the engine's threads start.
  StartSettings settings = StartSettings::of_environment(read->engine);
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
  Host(read->session, *dir, std::move(*listener), std::move(*session), signals.get(), std::move(settings)).serve();
  return 0;
}

}  // namespace corvane::cli
