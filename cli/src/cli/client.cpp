#include "cli/src/cli/client.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <fmt/format.h>

#include "cli/src/cli/client_exchange.hpp"
#include "cli/src/cli/protocol.hpp"
#include "cli/src/connection/control_socket.hpp"
#include "cli/src/connection/sidecar_files.hpp"
#include "cli/src/connection/socket_dir.hpp"
#include "cli/src/util/file_read.hpp"
#include "cli/src/util/process.hpp"
#include "cli/src/validation/session_name.hpp"

namespace corvane::cli {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

constexpr auto kStartLimit = std::chrono::seconds(30);
// Bounds a host's ready report and the metadata side file.
constexpr std::size_t kMaxReport = 64 * 1024;

struct Connection {
  util::UniqueFd fd;
  int error = 0;  // of the failed connect
};

Connection connect_to(const fs::path& path) {
  auto address = connection::unix_address(path);
  if (!address) return {util::UniqueFd(), ENAMETOOLONG};
  util::UniqueFd fd = connection::unix_socket();
  if (!fd) return {util::UniqueFd(), errno};
  int rc;
  do {
    rc = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return {util::UniqueFd(), errno};
  return {std::move(fd), 0};
}

// The "owner" the session's metadata side file names, if any.
std::optional<std::string> owner_of(const fs::path& dir, std::string_view session) {
  auto read = util::read_regular_file(connection::sidecar_path(dir, session, "metadata"), kMaxReport,
                                      util::Links::refuse);
  if (!read) return std::nullopt;
  Json metadata = Json::parse(read->text, nullptr, false);
  if (!metadata.is_object() || !metadata.contains("owner") || !metadata["owner"].is_string()) return std::nullopt;
  return metadata["owner"].get<std::string>();
}

// Holds the socket directory's lock while a host starts, so two commands
// never start two hosts for one session.
class StartLock {
 public:
  explicit StartLock(const fs::path& dir) : fd_(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_) {
      while (::flock(fd_.get(), LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }

 private:
  util::UniqueFd fd_;  // closing it releases the lock
};

// Where a host that failed to start wrote what it said, when it wrote
// anything there.
std::string log_pointer(const fs::path& dir, std::string_view session) {
  const fs::path log = connection::sidecar_path(dir, session, "log");
  struct stat st {};
  if (::lstat(log.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return {};
  return fmt::format(" (the host's log: {})", log.string());
}

// Starts a host for the session and waits for its ready line; the host's own
// failure text when it ends instead, with where its log is.
Result<void> start_host(const HostRequest& request, const fs::path& dir) {
  auto program = host_program();
  if (!program) return fail(std::move(program.error()));
  util::SpawnOptions options;
  options.argv = {program->string(), "--session", request.session};
  if (!request.engine.empty()) options.argv.insert(options.argv.end(), {"--engine", request.engine});
  options.stdin_mode = util::Stdio::null;
  options.stdout_mode = util::Stdio::null;
  options.stderr_mode = util::Stdio::pipe;
  options.own_session = true;
  options.cwd = "/";
  auto child = util::spawn(options);
  if (!child) return fail(fmt::format("cannot start the session host: {}", child.error().message()));
  auto report = util::read_all(child->stderr_pipe().get(), std::chrono::steady_clock::now() + kStartLimit);
  if (report && !report->timed_out && report->data == kReadyLine) {
    child->disown();
    return {};
  }
  // A host that reported a failure, died or hung is ended with its group.
  std::string text = report ? report->data.substr(0, kMaxReport) : report.error();
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (report && report->timed_out) text = "the session host did not start in time";
  else if (text.empty()) text = "the session host ended before it served";
  return fail(text + log_pointer(dir, request.session));
}

// The request envelope: the command, the caller's directory, and the start
// settings the caller gives (the host refuses values other than its own).
Json envelope_of(const HostRequest& request, const fs::path& cwd) {
  Json settings = Json::object();
  for (const auto& setting : kStartSettings)
    if (const char* value = std::getenv(std::string(setting.variable).c_str()))
      if (validation::is_valid_utf8(value)) settings[std::string(setting.variable)] = value;
  Json envelope = {{"command", request.command}, {"cwd", cwd.string()}, {"settings", std::move(settings)}};
  if (!request.engine.empty()) envelope["engine"] = request.engine;
  return envelope;
}

// What a host that went silent leaves to do: whether the command ran, where
// its log is and how to end it.
std::string silent_host_message(const fs::path& dir, std::string_view session, std::chrono::milliseconds silence,
                                bool taken) {
  std::string pid = "<pid>";
  if (auto read = util::read_regular_file(connection::sidecar_path(dir, session, "pid"), kMaxReport,
                                          util::Links::refuse);
      read && !read->text.empty() && read->text.find_first_not_of("0123456789") == std::string::npos)
    pid = read->text;
  return fmt::format("the host of session '{}' (pid {}) sent nothing for {} ms{}. Its log: {}. End it with `kill "
                     "-KILL {}`; the next command starts a new host",
                     session, pid, silence.count(),
                     taken ? ", not even its heartbeat: it is stopped or hung, and the command may or may not have run"
                           : ": it is stopped or hung, and it did not take the command, which did not run",
                     connection::sidecar_path(dir, session, "log").string(), pid);
}

}  // namespace

Result<Json> run_in_host(const HostRequest& request) {
  auto dir = connection::ensure_socket_dir();
  if (!dir) return fail(std::move(dir.error()));
  const fs::path socket = connection::sidecar_path(*dir, request.session, "sock");
  std::error_code error;
  const fs::path cwd = fs::current_path(error);
  if (error)
    return fail(fmt::format("cannot read the current directory ({}); run the command from a directory that exists",
                            error.message()));
  const std::string line = envelope_of(request, cwd).dump(-1, ' ', false, Json::error_handler_t::replace);
  const auto silence = std::chrono::milliseconds(exchange_limits().silence_ms);

  // Read ahead of the connection, so that the request follows it at once and
  // the host wakes once for both; a host started here is the program's own.
  const bool python_owned = owner_of(*dir, request.session) == kPythonOwner;

  // Twice at most: a host that was ending when the command came asks for a
  // new one, and so does one that ended before it took the command.
  for (int attempt = 0; attempt < 2; ++attempt) {
    Connection host = connect_to(socket);
    if (host.fd && python_owned) return fail(connection::observable_only_message(request.session));
    if (!host.fd) {
      StartLock lock(*dir);
      host = connect_to(socket);  // another command may have started it meanwhile
      if (!host.fd) {
        if (host.error == ECONNREFUSED)
          std::fputs(fmt::format("corvane: the host of session '{}' is gone (killed or crashed); starting a new "
                                 "one\n",
                                 request.session)
                         .c_str(),
                     stderr);
        if (auto started = start_host(request, *dir); !started) return fail(std::move(started.error()));
        host = connect_to(socket);
        if (!host.fd)
          return fail(fmt::format("cannot reach the host of session '{}': {}", request.session,
                                  std::strerror(host.error)));
      }
    }
    auto reply = exchange(host.fd.get(), line, silence);
    if (!reply && reply.error().kind == ExchangeFailure::Kind::send)
      return fail(fmt::format("cannot send the command to the host of session '{}': {}; it did not run",
                              request.session, std::strerror(reply.error().error)));
    if (!reply && reply.error().kind == ExchangeFailure::Kind::silent)
      return fail(silent_host_message(*dir, request.session, silence, reply.error().taken));
    if (!reply && !reply.error().taken) continue;
    if (!reply)
      return fail(fmt::format("the host of session '{}' ended during the command; its page effects may have "
                              "happened",
                              request.session));
    Json answer = Json::parse(*reply, nullptr, false);
    if (!answer.is_object()) return fail(fmt::format("the host of session '{}' answered no JSON", request.session));
    if (answer.value("restart", false)) continue;
    if (answer.contains("data") && answer["data"].is_object() && answer["data"].value("observable_only", false))
      return fail(answer.value("error", connection::observable_only_message(request.session)));
    return answer;
  }
  return fail(fmt::format("the host of session '{}' kept ending before it took the command, which did not run; try "
                          "again",
                          request.session));
}

}  // namespace corvane::cli
