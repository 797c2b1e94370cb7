/*
 * Creates private output directories and writes files so that a failed write leaves no partial
 * result behind. An OutputFile comes from create_new, which claims an unused name, or from
 * replace, which writes a temporary beside the target; write may then be called repeatedly, and
 * close must come last, because dropping a file that is still open deletes it. Temporaries carry
 * their process id in the name, which lets a later replace remove those whose process has ended.
 * Errors are passed up as text, mostly the system's own.
 */
#include "cli/src/connection/output_dir.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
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
constexpr std::string_view kSymbolicLink = "symbolic link";

// A path the system would read cut short at its first NUL byte.
bool holds_nul(const fs::path& path) { return path.native().find('\0') != std::string::npos; }

// An existing directory is accepted only after the same checks as a new one, since EEXIST says
// nothing about type, owner or mode. Write bits for group or others refuse it, as in 0775, while
// read bits as in 0755 pass.
Result<void> private_dir(const fs::path& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return fail(fmt::format("Cannot create directory {}: {}", dir.string(), std::strerror(errno)));
  struct stat st {};
  // lstat reports a link as a link; stat would describe the directory it points to, and the next
  // check could not see it.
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
  // A single write may take only part of the bytes, so the remainder is offered again; an
  // interruption by a signal is retried, not reported.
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

// Nothing at `path`, or a regular file that is no link.
Result<void> refuse_other_than_file(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? Result<void>{} : fail(std::strerror(errno));
  if (S_ISLNK(st.st_mode)) return fail(std::string(kSymbolicLink));
  if (!S_ISREG(st.st_mode)) return fail(not_regular(st));
  return {};
}

// Temporaries of a replacement of `name`: ".{name}.tmp.{pid}-{n}{suffix}".
constexpr std::string_view kTemporaryMarker = ".tmp.";
std::string temporary_prefix(std::string_view name) { return fmt::format(".{}{}", name, kTemporaryMarker); }

}  // namespace

// Reads leading digits as a process id. With an empty `end` they must be the whole text, otherwise
// `end` must follow at once: "412-0" with "-" gives 412, "412x" gives nothing. Nine digits at most
// keep the value within a 32-bit integer, and 0 is refused because kill() would take it as the
// caller's process group.
std::optional<pid_t> pid_prefix(std::string_view text, std::string_view end) {
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  const std::string_view rest = text.substr(digits);
  if (digits == 0 || digits > 9 || (end.empty() ? !rest.empty() : !rest.starts_with(end))) return std::nullopt;
  pid_t pid = 0;
  for (char c : text.substr(0, digits)) pid = pid * 10 + (c - '0');
  if (pid <= 0) return std::nullopt;
  return pid;
}

// Undoes the naming used by OutputFile::replace: ".a.txt.tmp.412-3" with no suffix gives "a.txt"
// and 412. The search runs from the right, so a name that itself holds "-" or ".tmp." stays whole.
// The returned view points into `entry` and must not outlive its text.
std::optional<std::pair<std::string_view, pid_t>> replacement_temporary(std::string_view entry,
                                                                        std::string_view suffix) {
  if (!entry.starts_with('.') || entry.size() < 1 + suffix.size() || !entry.ends_with(suffix)) return std::nullopt;
  const std::string_view stem = entry.substr(1, entry.size() - 1 - suffix.size());  // {name}.tmp.{pid}-{n}
  const std::size_t dash = stem.rfind('-');
  if (dash == std::string_view::npos || dash + 1 == stem.size() ||
      stem.find_first_not_of("0123456789", dash + 1) != std::string_view::npos)
    return std::nullopt;
  const std::size_t marker = stem.rfind(kTemporaryMarker, dash);
  if (marker == std::string_view::npos || marker == 0) return std::nullopt;
  const std::size_t digits = marker + kTemporaryMarker.size();
  const auto pid = pid_prefix(stem.substr(digits, dash - digits));
  if (!pid) return std::nullopt;
  return std::pair{stem.substr(0, marker), *pid};
}

// `owner` maps an entry's name to the process that made it, or to nothing for entries to leave
// alone. A directory that cannot be read ends the sweep without an error, as cleaning up is no
// condition for the caller's work.
void remove_orphaned_temporaries(const fs::path& dir,
                                 const std::function<std::optional<pid_t>(std::string_view name)>& owner) {
  std::error_code ec;
  fs::directory_iterator entries(dir, ec);
  for (; !ec && entries != fs::directory_iterator(); entries.increment(ec)) {
    const fs::path& entry = entries->path();
    const auto pid = owner(entry.filename().native());
    if (!pid || *pid == ::getpid()) continue;
    // Signal 0 only tests for existence. ESRCH alone proves the process is gone; EPERM, for
    // example, means it runs under another user, and its file stays.
    if (::kill(*pid, 0) == 0 || errno != ESRCH) continue;
    ::unlink(entry.c_str());
  }
}

// Levels are made and checked from `base` downwards, so nothing is created below a directory that
// failed. The parent of `base` must already exist.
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

// Unlike ensure_private_dirs, this takes levels that already exist as they are, without looking at
// type, owner or mode; 0700 applies to those it creates.
Result<void> make_private_levels(const fs::path& dir) {
  if (holds_nul(dir)) return fail(std::string(kNulRefusal));
  fs::path at;
  for (const auto& part : dir) {
    at /= part;
    // For "/a/b" the loop sees "/", "/a" and "/a/b"; the bare root has no relative path and is
    // skipped.
    if (!at.has_relative_path() || ::mkdir(at.c_str(), 0700) == 0 || errno == EEXIST) continue;
    return fail(fmt::format("{}: {}", at.string(), std::strerror(errno)));
  }
  return {};
}

// Must stay in step with ensure_output_dir, which creates its folders below this path:
// enrich_tool_output accepts images only from here.
fs::path output_root() {
  if (auto home = home_directory()) return *home / ".corvane" / "tmp";
  return system_temp_dir() / "corvane";
}

// "tmp" is passed as a part of its own so that .corvane, tmp and `kind` are each checked.
Result<fs::path> ensure_output_dir(std::string_view kind) {
  if (auto home = home_directory()) return ensure_private_dirs(*home / ".corvane", {"tmp", kind});
  return ensure_private_dirs(system_temp_dir() / "corvane", {kind});
}

Result<OutputFile> OutputFile::create_new(const fs::path& dir, std::string_view stem, std::string_view extension) {
  if (holds_nul(dir) || stem.find('\0') != std::string_view::npos || extension.find('\0') != std::string_view::npos)
    return fail(std::string(kNulRefusal));
  // The names run "shot.png", "shot-2.png" and so on up to "shot-1000.png".
  for (int attempt = 1; attempt <= kMaxNameTries; ++attempt) {
    const std::string name = attempt == 1 ? fmt::format("{}.{}", stem, extension)
                                          : fmt::format("{}-{}.{}", stem, attempt, extension);
    fs::path path = dir / name;
    // O_EXCL joins the test for an existing name and the creation into one step, so two processes
    // cannot claim the same file.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return fail(std::strerror(errno));
    }
    // Equal final and unfinished paths tell close() that there is nothing to rename.
    fs::path written = path;
    return OutputFile(util::UniqueFd(fd), std::move(path), std::move(written));
  }
  return fail(std::strerror(EEXIST));
}

// The temporary lies in the target's own folder, which lets close() rename it over the target in
// one step; until then readers find the old content. `suffix` only ends the temporary's name.
Result<OutputFile> OutputFile::replace(const fs::path& path, mode_t mode, std::string_view suffix) {
  if (holds_nul(path) || suffix.find('\0') != std::string_view::npos) return fail(std::string(kNulRefusal));
  // Only a regular file is replaced; a link is refused, not followed or
  // replaced by a file of its name.
  if (auto refused = refuse_other_than_file(path); !refused) return fail(std::move(refused.error()));
  const std::string name = path.filename().native();
  const fs::path folder = path.parent_path();
  const std::string own_prefix = temporary_prefix(name);
  // Only leftovers for this same target are swept. A bare file name has an empty parent path,
  // which stands for the current directory.
  remove_orphaned_temporaries(folder.empty() ? fs::path(".") : folder, [&](std::string_view entry) {
    return entry.starts_with(own_prefix) ? pid_prefix(entry.substr(own_prefix.size()), "-") : std::nullopt;
  });
  // The process id separates processes, and the atomic counter separates replacements made by
  // threads of this one.
  static std::atomic<unsigned> sequence{0};
  fs::path temp = folder / fmt::format("{}{}-{}{}", own_prefix, ::getpid(), sequence.fetch_add(1), suffix);
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(std::strerror(errno));
  // From here on `file` owns the descriptor and the temporary, so a failing return below cleans up
  // both.
  OutputFile file(util::UniqueFd(fd), path, std::move(temp));
  // The mode given to open() is narrowed by the umask; fchmod is not, so the file gets `mode`
  // itself.
  if (::fchmod(fd, mode) != 0) return fail(std::strerror(errno));
  return file;
}

// The file held so far is discarded first, or its unfinished file would stay on disk. The move
// must leave other.fd_ empty, as that is what keeps the destructor of `other` from deleting the
// file.
OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this == &other) return *this;
  discard();
  fd_ = std::move(other.fd_);
  path_ = std::move(other.path_);
  unfinished_ = std::move(other.unfinished_);
  return *this;
}

OutputFile::~OutputFile() { discard(); }

// An open descriptor is the mark of an unfinished file. close() gives it up, so a completed file
// is not deleted here.
void OutputFile::discard() noexcept {
  if (!fd_) return;
  fd_.reset();
  ::unlink(unfinished_.c_str());
}

Result<void> OutputFile::write(std::string_view bytes) {
  if (!fd_) return fail(std::strerror(EBADF));
  return write_all(fd_.get(), bytes);
}

// The data is flushed before the rename, so the target's name is not moved to content that failed
// to reach the disk. release() empties fd_ before the descriptor is closed, which keeps discard()
// from closing it again. The first error is the one reported, and after an error the unfinished
// file is removed while a replaced target keeps its old content.
Result<void> OutputFile::close() {
  if (!fd_) return fail(std::strerror(EBADF));
  int error = ::fsync(fd_.get()) == 0 ? 0 : errno;
  if (::close(fd_.release()) != 0 && error == 0) error = errno;
  if (error == 0 && unfinished_ != path_ && ::rename(unfinished_.c_str(), path_.c_str()) != 0) error = errno;
  if (error == 0) return {};
  ::unlink(unfinished_.c_str());
  return fail(std::strerror(error));
}

Result<fs::path> write_new_file(const fs::path& dir, std::string_view stem, std::string_view extension,
                                std::string_view bytes) {
  auto file = OutputFile::create_new(dir, stem, extension);
  if (!file) return fail(std::move(file.error()));
  // Returning here drops the open file, whose destructor deletes the partial output.
  if (auto wrote = file->write(bytes); !wrote) return fail(std::move(wrote.error()));
  if (auto closed = file->close(); !closed) return fail(std::move(closed.error()));
  return file->path();
}

// A failed write leaves the previous file at `path` untouched, since only the temporary was
// written.
Result<void> write_file(const fs::path& path, std::string_view bytes, mode_t mode) {
  auto file = OutputFile::replace(path, mode);
  if (!file) return fail(std::move(file.error()));
  if (auto wrote = file->write(bytes); !wrote) return wrote;
  return file->close();
}

// Tests beforehand, without creating anything, whether a file could be written at `path`. The
// absolute form keeps its meaning if the working directory changes later. The answer holds only
// for this moment, and replace() repeats the check of the target itself.
Result<fs::path> check_output_target(const fs::path& path) {
  if (holds_nul(path)) return fail(std::string(kNulRefusal));
  std::error_code error;
  fs::path absolute = fs::absolute(path, error);
  if (error) return fail(error.message());
  if (auto refused = refuse_other_than_file(absolute); !refused) return fail(std::move(refused.error()));
  struct stat st {};
  const fs::path folder = absolute.parent_path();
  // stat follows links, so the folder may be reached through one, unlike the target.
  if (::stat(folder.c_str(), &st) != 0) return fail(std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) return fail(std::strerror(ENOTDIR));
  // Creating or renaming an entry needs both write and search permission on its folder.
  if (::access(folder.c_str(), W_OK | X_OK) != 0) return fail(std::strerror(errno));
  return absolute;
}

std::uint64_t unix_millis() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // A clock set before 1970 gives 0; the cast alone would turn the negative count into a huge
  // number.
  return millis > 0 ? static_cast<std::uint64_t>(millis) : 0;
}

}  // namespace corvane::connection
