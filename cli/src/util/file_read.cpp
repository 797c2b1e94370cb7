/*
 * Reads a small regular file whole into memory, or says why not. The file is opened first and
 * judged through its descriptor, so type, status and text belong to the same file even if the path
 * changes meanwhile.
 */
#include "cli/src/util/file_read.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "cli/src/util/process.hpp"

namespace corvane::util {

namespace {

// "1 MiB", "64 KiB", "100 bytes".
std::string size_text(std::size_t bytes) {
  constexpr std::size_t kKiB = 1024, kMiB = kKiB * kKiB;
  // Only whole multiples use the larger unit, so 1536 is shown as "1536 bytes".
  if (bytes && bytes % kMiB == 0) return fmt::format("{} MiB", bytes / kMiB);
  if (bytes && bytes % kKiB == 0) return fmt::format("{} KiB", bytes / kKiB);
  return fmt::format("{} bytes", bytes);
}

}  // namespace

std::expected<FileRead, FileReadFailure> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes,
                                                           Links links) {
  auto system_failure = [](int error) { return std::unexpected(FileReadFailure{error, std::strerror(error)}); };
  // c_str() would end at an inner NUL and open a different, shorter path.
  if (path.native().find('\0') != std::string::npos)
    return std::unexpected(FileReadFailure{0, "path holds a NUL byte"});
  // O_NONBLOCK keeps the open from waiting for a FIFO's writer, O_NOCTTY keeps a terminal from
  // becoming the controlling one.
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  if (links == Links::refuse) flags |= O_NOFOLLOW;
  UniqueFd fd(::open(path.c_str(), flags));
  if (!fd) return system_failure(errno);
  FileRead read;
  if (::fstat(fd.get(), &read.status) != 0) return system_failure(errno);
  if (S_ISDIR(read.status.st_mode)) return system_failure(EISDIR);
  if (!S_ISREG(read.status.st_mode)) return std::unexpected(FileReadFailure{0, "not a regular file"});
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n == 0) return read;
    if (n < 0) {
      if (errno == EINTR) continue;
      return system_failure(errno);
    }
    read.text.append(buffer, std::size_t(n));
    // Checked after each read rather than from st_size, so a file that grows while being read is
    // still stopped; the text exceeds the cap by at most one buffer.
    if (read.text.size() > max_bytes)
      return std::unexpected(FileReadFailure{0, "larger than " + size_text(max_bytes)});
  }
}

}  // namespace corvane::util
