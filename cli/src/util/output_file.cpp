/*
 * Writes byte strings to disk through raw POSIX descriptors, so creation mode and link handling
 * are settled in the open call. Both writers pass their descriptor to one shared helper that
 * writes and closes it. The private writer first walks its directory from the top down, checking
 * each level before entering the next.
 */
#include "cli/src/util/output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include <fmt/format.h>

namespace corvane::util {
namespace {

namespace fs = std::filesystem;

std::string system_error(int error) { return std::strerror(error); }

// EEXIST falls through to the checks, since what exists may be anything. With stat instead of
// lstat a link would be followed and the link test could not hold.
Result<void> make_checked_dir(const fs::path& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(system_error(errno));
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return fail(system_error(errno));
  if (S_ISLNK(st.st_mode)) return fail(fmt::format("{} is a symbolic link", dir.string()));
  if (!S_ISDIR(st.st_mode)) return fail(fmt::format("{} is not a directory", dir.string()));
  if (st.st_uid != ::geteuid()) return fail(fmt::format("{} belongs to another user", dir.string()));
  return {};
}

// A write may accept only part: if 4 of 10 bytes go out, the loop continues with the other 6.
Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(system_error(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

// Takes over `fd` and closes it even when writing failed. The write's error wins over that of
// close, which can still report a delayed write failure.
Result<void> write_and_close(int fd, std::string_view bytes) {
  auto written = write_all(fd, bytes);
  const int closed = ::close(fd);
  if (!written) return written;
  if (closed != 0) return fail(system_error(errno));
  return {};
}

}  // namespace

Result<void> write_private_output(const OutputDir& dir, const std::string& name, std::string_view bytes) {
  fs::path at = dir.top;
  if (auto made = make_checked_dir(at); !made) return made;
  // For `below` = "a/b" this checks top/a, then top/a/b; an empty `below` adds no level.
  for (const auto& part : dir.below) {
    at /= part;
    if (auto made = make_checked_dir(at); !made) return made;
  }
  const fs::path path = at / name;
  constexpr int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::open(path.c_str(), flags, 0600);
  if (fd < 0 && errno == EEXIST) {
    // Ours, from an earlier output of the same name: replaced.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(system_error(errno));
    fd = ::open(path.c_str(), flags, 0600);
  }
  if (fd < 0) return fail(system_error(errno));
  return write_and_close(fd, bytes);
}

Result<void> write_file(const fs::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail(system_error(errno));
  return write_and_close(fd, bytes);
}

std::uint64_t unix_millis() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

}  // namespace corvane::util
