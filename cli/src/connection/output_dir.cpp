#include "cli/src/connection/output_dir.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include <fmt/format.h>

#include "cli/src/connection/socket_dir.hpp"
#include "cli/src/util/process.hpp"

namespace corvane::connection {
namespace {

namespace fs = std::filesystem;

constexpr int kMaxNameTries = 1000;
constexpr std::string_view kNulRefusal = "path holds a NUL byte";
constexpr std::string_view kNotRegular = "not a regular file";

// A path the system would read cut short at its first NUL byte.
bool holds_nul(const fs::path& path) { return path.native().find('\0') != std::string::npos; }

Result<void> private_dir(const fs::path& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return fail(fmt::format("Cannot create directory {}: {}", dir.string(), std::strerror(errno)));
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0)
    return fail(fmt::format("Cannot inspect directory {}: {}", dir.string(), std::strerror(errno)));
  if (S_ISLNK(st.st_mode)) return fail(fmt::format("{} is a symbolic link", dir.string()));
  if (!S_ISDIR(st.st_mode)) return fail(fmt::format("{} is not a directory", dir.string()));
  if (st.st_uid != ::geteuid()) return fail(fmt::format("{} belongs to another user", dir.string()));
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return fail(fmt::format("{} can be written by other users (mode {:o}); run chmod 700 {}", dir.string(),
                            st.st_mode & 07777, dir.string()));
  return {};
}

std::string not_regular(const struct stat& st) {
  return S_ISDIR(st.st_mode) ? std::string(std::strerror(EISDIR)) : std::string(kNotRegular);
}

// Writes everything or fails with the system's text.
Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return fail(std::strerror(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return {};
}

}  // namespace

Result<fs::path> ensure_private_dirs(const fs::path& base, std::initializer_list<std::string_view> parts) {
  if (holds_nul(base)) return fail(std::string(kNulRefusal));
  if (auto made = private_dir(base); !made) return fail(std::move(made.error()));
  fs::path dir = base;
  for (std::string_view part : parts) {
    dir /= part;
    if (auto made = private_dir(dir); !made) return fail(std::move(made.error()));
  }
  return dir;
}

Result<void> make_private_levels(const fs::path& dir) {
  if (holds_nul(dir)) return fail(std::string(kNulRefusal));
  fs::path at;
  for (const auto& part : dir) {
    at /= part;
    if (!at.has_relative_path() || ::mkdir(at.c_str(), 0700) == 0 || errno == EEXIST) continue;
    return fail(fmt::format("{}: {}", at.string(), std::strerror(errno)));
  }
  return {};
}

fs::path output_root() {
  if (auto home = home_directory()) return *home / ".corvane" / "tmp";
  return system_temp_dir() / "corvane";
}

Result<fs::path> ensure_output_dir(std::string_view kind) {
  if (auto home = home_directory()) return ensure_private_dirs(*home / ".corvane", {"tmp", kind});
  return ensure_private_dirs(system_temp_dir() / "corvane", {kind});
}

Result<OutputFile> OutputFile::create_new(const fs::path& dir, std::string_view stem, std::string_view extension) {
  if (holds_nul(dir) || stem.find('\0') != std::string_view::npos || extension.find('\0') != std::string_view::npos)
    return fail(std::string(kNulRefusal));
  for (int attempt = 1; attempt <= kMaxNameTries; ++attempt) {
    const std::string name = attempt == 1 ? fmt::format("{}.{}", stem, extension)
                                          : fmt::format("{}-{}.{}", stem, attempt, extension);
    fs::path path = dir / name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return fail(std::strerror(errno));
    }
    return OutputFile(util::UniqueFd(fd), std::move(path), true);
  }
  return fail(std::strerror(EEXIST));
}

Result<OutputFile> OutputFile::replace(const fs::path& path, mode_t mode) {
  if (holds_nul(path)) return fail(std::string(kNulRefusal));
  // Never blocks in the open (a FIFO without a reader fails with ENXIO) and
  // writes only into a regular file, truncated once it is known to be one.
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return fail(not_regular(st));
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
  if (fd < 0) return fail(errno == ENXIO ? std::string(kNotRegular) : std::string(std::strerror(errno)));
  util::UniqueFd file(fd);
  if (::fstat(fd, &st) != 0) return fail(std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return fail(not_regular(st));
  if (::ftruncate(fd, 0) != 0) return fail(std::strerror(errno));
  return OutputFile(std::move(file), path, false);
}

OutputFile::~OutputFile() {
  if (!fd_) return;
  fd_.reset();
  if (remove_unfinished_) ::unlink(path_.c_str());
}

Result<void> OutputFile::write(std::string_view bytes) {
  if (!fd_) return fail(std::strerror(EBADF));
  return write_all(fd_.get(), bytes);
}

Result<void> OutputFile::close() {
  if (!fd_) return fail(std::strerror(EBADF));
  if (::close(fd_.release()) != 0) {
    std::string reason = std::strerror(errno);
    if (remove_unfinished_) ::unlink(path_.c_str());
    return fail(std::move(reason));
  }
  return {};
}

Result<fs::path> write_new_file(const fs::path& dir, std::string_view stem, std::string_view extension,
                                std::string_view bytes) {
  auto file = OutputFile::create_new(dir, stem, extension);
  if (!file) return fail(std::move(file.error()));
  if (auto wrote = file->write(bytes); !wrote) return fail(std::move(wrote.error()));
  if (auto closed = file->close(); !closed) return fail(std::move(closed.error()));
  return file->path();
}

Result<void> write_file(const fs::path& path, std::string_view bytes, mode_t create_mode) {
  auto file = OutputFile::replace(path, create_mode);
  if (!file) return fail(std::move(file.error()));
  auto wrote = file->write(bytes);
  auto closed = file->close();
  if (!wrote) return wrote;
  return closed;
}

std::uint64_t unix_millis() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return millis > 0 ? static_cast<std::uint64_t>(millis) : 0;
}

}  // namespace corvane::connection
