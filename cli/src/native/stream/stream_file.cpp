#include "cli/src/native/stream/stream_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "cli/src/connection/socket_dir.hpp"
#include "cli/src/native/tab_binding/private_file.hpp"

namespace corvane::stream {

namespace fs = std::filesystem;

namespace {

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
  if (auto dir = connection::ensure_socket_dir(); !dir) return fail(write_failure(*path, dir.error()));
  if (auto written = tab_binding::replace_file(tab_binding::temp_path_for(*path), *path, text); !written)
    return fail(write_failure(*path, written.error().reason));
  return {};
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
  struct stat status {};
  if (::lstat(path->c_str(), &status) == 0) return false;
  auto written = write_side_file(session, "pid", std::to_string(::getpid()));
  if (!written) return fail(std::move(written.error()));
  return true;
}

void remove_pid_file(std::string_view session) {
  if (auto path = side_file_path(session, "pid")) ::unlink(path->c_str());
}

}  // namespace corvane::stream
