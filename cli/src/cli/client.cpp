#include "cli/src/cli/client.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>

#include <fmt/format.h>

#include "cli/src/cli/protocol.hpp"
#include "cli/src/connection/control_socket.hpp"
#include "cli/src/connection/sidecar_files.hpp"
#include "cli/src/connection/socket_dir.hpp"
#include "cli/src/util/file_read.hpp"
#include "cli/src/util/process.hpp"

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

Result<void> send_line(int fd, std::string line) {
  line += '\n';
  std::string_view rest = line;
  while (!rest.empty()) {
    ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(std::strerror(errno));
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  ::shutdown(fd, SHUT_WR);
  return {};
}

// The reply line, or nothing when the host ended without one.
std::optional<std::string> read_reply(int fd) {
  std::string reply;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    reply.append(buffer, static_cast<std::size_t>(n));
    if (reply.back() == '\n') break;
  }
  if (reply.empty() || reply.back() != '\n') return std::nullopt;
  reply.pop_back();
  return reply;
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
  Json envelope = {{"command", request.command}, {"cwd", cwd.string()}};
  const std::string line = envelope.dump(-1, ' ', false, Json::error_handler_t::replace);

  // Twice at most: a host that was ending when the command came asks for a new one.
  for (int attempt = 0; attempt < 2; ++attempt) {
    Connection host = connect_to(socket);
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
    if (owner_of(*dir, request.session) == kPythonOwner)
      return fail(connection::observable_only_message(request.session));
    if (auto sent = send_line(host.fd.get(), line); !sent)
      return fail(fmt::format("cannot send the command to the host of session '{}': {}", request.session,
                              sent.error()));
    auto reply = read_reply(host.fd.get());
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
  return fail(fmt::format("the host of session '{}' kept ending; try again", request.session));
}

}  // namespace corvane::cli
