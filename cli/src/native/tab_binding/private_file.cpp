/*
 * Replaces a file so that a reader of the target finds either the old text or the whole new one.
 * The temporary is created, filled, synced, closed and only then renamed. A failure carries the
 * step it happened in, so the caller can word its message.
 */
#include "cli/src/native/tab_binding/private_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

namespace corvane::tab_binding {

namespace {

std::string errno_text(int error) { return std::error_code(error, std::generic_category()).message(); }

// O_EXCL refuses an existing name, so a leftover is unlinked and creation tried once more; a
// second failure returns -1 with errno set.
int create_exclusive(const std::filesystem::path& temp) {
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW;
  int fd = ::open(temp.c_str(), kFlags, 0600);
  if (fd < 0 && errno == EEXIST) {
    ::unlink(temp.c_str());
    fd = ::open(temp.c_str(), kFlags, 0600);
  }
  return fd;
}

}  // namespace

std::filesystem::path temp_path_for(const std::filesystem::path& target) {
  std::filesystem::path temp = target;
  temp += fmt::format(".tmp.{}", ::getpid());
  return temp;
}

std::expected<void, ReplaceFailure> replace_file(const std::filesystem::path& temp,
                                                 const std::filesystem::path& target, std::string_view text) {
  using Step = ReplaceFailure::Step;
  int fd = create_exclusive(temp);
  if (fd < 0) return std::unexpected(ReplaceFailure{Step::Create, errno_text(errno)});
  // Takes errno as an argument because close and unlink may overwrite it.
  auto abandon = [&](Step step, int error) {
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    return std::unexpected(ReplaceFailure{step, errno_text(error)});
  };
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return abandon(Step::Write, errno);
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::fsync(fd) != 0) return abandon(Step::Sync, errno);
  // After a failed close the descriptor must not be closed again, hence the -1.
  if (::close(fd) != 0) {
    fd = -1;
    return abandon(Step::Write, errno);
  }
  fd = -1;
  if (::rename(temp.c_str(), target.c_str()) != 0) return abandon(Step::Rename, errno);
  return {};
}

}  // namespace corvane::tab_binding
