/*
 * Writes and removes the small files through which a session's stream server is found, and ties
 * their life to a StreamAnnouncement. Announcing writes the pid file if needed, then the port,
 * then starts a guard with the paths written; withdrawing drops the guard, then removes the files.
 * Two flags steer the cleanup: one tells whether the pid file is this process's own, the other
 * makes the removal happen once, also across a move.
 */
#include "cli/src/native/stream/stream_file.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "cli/src/connection/socket_dir.hpp"
#include "cli/src/native/stream/discovery.hpp"
#include "cli/src/native/tab_binding/private_file.hpp"
#include "cli/src/util/file_read.hpp"

namespace corvane::stream {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxPidFile = 64;

std::string errno_text(int error) { return std::error_code(error, std::generic_category()).message(); }

Result<fs::path> side_file_path(std::string_view session, std::string_view kind) {
  return connection::session_file(connection::get_socket_dir(), session, kind);
}

std::string write_failure(const fs::path& path, std::string_view reason) {
  return fmt::format("Failed to write stream metadata '{}': {}", path.string(), reason);
}

// The text under a temporary name, renamed onto the side file.
Result<void> write_side_file(std::string_view session, std::string_view kind, std::string_view text) {
  auto path = side_file_path(session, kind);
  if (!path) return fail(std::move(path.error()));
  // Working out the path touches no disk, so the directory has to be made before the write.
  if (auto dir = connection::ensure_socket_dir(); !dir) return fail(write_failure(*path, dir.error()));
  if (auto written = tab_binding::replace_file(tab_binding::temp_path_for(*path), *path, text); !written)
    return fail(write_failure(*path, written.error().reason));
  return {};
}

// The file holds the id of a process that runs (maybe as another user).
bool names_live_process(const fs::path& path) {
  // A file that cannot be read counts as live, so the caller leaves it in place.
  auto read = util::read_regular_file(path, kMaxPidFile, util::Links::refuse);
  if (!read) return true;  // not ours to judge
  const std::optional<int> pid = parse_pid(read->text);
  // Signal 0 delivers nothing and only checks the target; EPERM means that the process exists but
  // may not be signalled. Text that is no pid names no process, so such a file gets replaced.
  return pid && (::kill(*pid, 0) == 0 || errno == EPERM);
}

}  // namespace

Result<fs::path> stream_file_path(std::string_view session) { return side_file_path(session, "stream"); }

Result<void> write_stream_file(std::string_view session, std::uint16_t port) {
  return write_side_file(session, "stream", std::to_string(port));
}

Result<void> remove_stream_file(std::string_view session) {
  auto path = stream_file_path(session);
  if (!path) return fail(std::move(path.error()));
  if (::unlink(path->c_str()) != 0 && errno != ENOENT)
    return fail(fmt::format("Failed to remove stream metadata '{}': {}", path->string(), errno_text(errno)));
  return {};
}

Result<bool> write_pid_file_if_missing(std::string_view session) {
  auto path = side_file_path(session, "pid");
  if (!path) return fail(std::move(path.error()));
  // Only lstat's return value matters. It does not follow links, so a dangling link counts as a
  // file too.
  struct stat status {};
  // A file left by an owner that is gone counts as none.
  if (::lstat(path->c_str(), &status) == 0 && names_live_process(*path)) return false;
  auto written = write_side_file(session, "pid", std::to_string(::getpid()));
  if (!written) return fail(std::move(written.error()));
  return true;
}

void remove_pid_file(std::string_view session) {
  if (auto path = side_file_path(session, "pid")) ::unlink(path->c_str());
}

Result<StreamAnnouncement> StreamAnnouncement::announce(std::string session, std::uint16_t port) {
  // Made before the first write, so that its destructor cleans up on a failed return: if the port
  // cannot be written, a pid file written just before is removed again.
  StreamAnnouncement announcement(std::move(session));
  auto wrote_pid = write_pid_file_if_missing(announcement.session_);
  if (!wrote_pid) {
    // Without the flag the destructor would remove a stream file that this call never wrote.
    announcement.withdrawn_ = true;  // nothing was written
    return fail(std::move(wrote_pid.error()));
  }
  announcement.wrote_pid_ = *wrote_pid;
  if (auto written = write_stream_file(announcement.session_, port); !written) return fail(std::move(written.error()));
  // The guard learns of the pid file only when this process wrote it; another owner's file stays.
  std::vector<fs::path> files;
  if (auto path = stream_file_path(announcement.session_)) files.push_back(std::move(*path));
  if (announcement.wrote_pid_)
    if (auto path = side_file_path(announcement.session_, "pid")) files.push_back(std::move(*path));
  // Without the guard program the files still go on every other path.
  if (auto guard = util::Reaper::start("", files)) announcement.guard_.emplace(std::move(*guard));
  return announcement;
}

// The source is marked withdrawn, or its destructor would delete the files the new record now
// stands for. Its guard is reset because a moved-from optional still holds a value.
StreamAnnouncement::StreamAnnouncement(StreamAnnouncement&& other) noexcept
    : session_(std::move(other.session_)),
      wrote_pid_(other.wrote_pid_),
      withdrawn_(std::exchange(other.withdrawn_, true)),
      guard_(std::move(other.guard_)) {
  other.guard_.reset();
}

StreamAnnouncement::~StreamAnnouncement() { (void)withdraw(); }

Result<void> StreamAnnouncement::withdraw() {
  // Set before the removal is tried, so a later call, the destructor's included, returns success
  // without a second attempt.
  if (std::exchange(withdrawn_, true)) return {};
  // Dropped first, so the guard does not outlast the files it was started for.
  guard_.reset();
  if (wrote_pid_) remove_pid_file(session_);
  return remove_stream_file(session_);
}

}  // namespace corvane::stream
