#pragma once
// Where commands put the files they name themselves (screenshots and the
// like): a private directory of this user, and new files in it under names
// no one can take first.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "cli/src/util/process.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::connection {

// `home`/.corvane/tmp/`kind`, else (no home directory) <temp>/corvane/`kind`.
// Each level is created when missing (0700) and must then be a real
// directory (not a link) of this user that no one else can write to; a
// refusal names the directory and why (a shared one: how to fix it).
Result<std::filesystem::path> ensure_output_dir(std::string_view kind);

// The folder that holds those directories, `home`/.corvane/tmp or
// <temp>/corvane; nothing is created or checked.
std::filesystem::path output_root();

// `base`/`parts`..., each level created and checked as `ensure_output_dir`
// does; `base`'s parent must exist.
Result<std::filesystem::path> ensure_private_dirs(const std::filesystem::path& base,
                                                  std::initializer_list<std::string_view> parts);

// Creates each missing level of `dir` 0700 (not 0777 less the umask, which
// can leave them writable by the group); levels that exist stay as they are.
// Fails with "{level}: {system's text}".
Result<void> make_private_levels(const std::filesystem::path& dir);

// Writes `bytes` to a new file `dir`/`stem`.`extension`, or, when that name
// is taken, `stem`-2.`extension`, -3 ... : created exclusively, never through
// a symbolic link, mode 0600. The path written, or the system's message.
// Paths (here and below) that hold a NUL byte are refused ("path holds a NUL
// byte"), never cut short.
Result<std::filesystem::path> write_new_file(const std::filesystem::path& dir, std::string_view stem,
                                             std::string_view extension, std::string_view bytes);

// Writes `bytes` to `path` as the user named it, whole or not at all: into a
// temporary sibling, synced and renamed over `path`; no directory made. What
// is at `path` must be a regular file or nothing: a link, a FIFO, a device or
// a directory is refused at once ("symbolic link", "not a regular file", the
// system's text for a directory). The file gets `mode`. On failure the
// system's message, the temporary is gone and an old file is untouched.
Result<void> write_file(const std::filesystem::path& path, std::string_view bytes, mode_t mode = 0600);

// Checks `path` before a command starts output that another writer fills (a
// recorder, a download): no NUL byte, nothing at it but a regular file (no
// link, FIFO or directory), its folder present and writable. The absolute
// path, or the refusal ("symbolic link", "not a regular file", the system's
// text for a missing or read-only folder).
Result<std::filesystem::path> check_output_target(const std::filesystem::path& path);

// A file written piece by piece, opened as `write_new_file` and `write_file`
// open theirs. A new file that is dropped before `close` succeeded is removed.
class OutputFile {
 public:
  // A new file in `dir` under `stem`.`extension` or the next free suffix,
  // as `write_new_file` makes it.
  static Result<OutputFile> create_new(const std::filesystem::path& dir, std::string_view stem,
                                       std::string_view extension);
  // `path` as `write_file` replaces it: the bytes go to a temporary sibling
  // ".{name}.tmp.{pid}-{n}" (created exclusively, mode `mode`) that `close`
  // syncs and renames over `path`; dropped unclosed, it is removed. Leftover
  // temporaries of `path` whose process is gone are removed first. The
  // temporary's name ends in `suffix`, for a writer that reads the format
  // from the name.
  static Result<OutputFile> replace(const std::filesystem::path& path, mode_t mode = 0600,
                                    std::string_view suffix = {});

  OutputFile(OutputFile&&) noexcept = default;
  // The file overwritten is dropped as the destructor drops it.
  OutputFile& operator=(OutputFile&& other) noexcept;
  ~OutputFile();

  // The file's final path.
  const std::filesystem::path& path() const { return path_; }
  // The file written into until `close`: the temporary of a replacement.
  const std::filesystem::path& unfinished_path() const { return unfinished_; }
  // Everything written, or the system's message.
  Result<void> write(std::string_view bytes);
  // Ends the write (a replacement is synced and renamed into place); the
  // system's message when that failed, the unfinished file then removed.
  Result<void> close();

 private:
  OutputFile(util::UniqueFd fd, std::filesystem::path path, std::filesystem::path temp)
      : fd_(std::move(fd)), path_(std::move(path)), unfinished_(std::move(temp)) {}
  // Closes an unclosed file and removes what was written.
  void discard() noexcept;

  util::UniqueFd fd_;
  std::filesystem::path path_;
  // What is written into: `path_` itself for a new file, else the temporary.
  std::filesystem::path unfinished_;
};

// Removes the entries of `dir` that `owner` names as the leftovers of a
// process (it returns that process's id) that no longer runs; links are
// removed, never followed. Entries of running processes stay.
void remove_orphaned_temporaries(const std::filesystem::path& dir,
                                 const std::function<std::optional<pid_t>(std::string_view name)>& owner);

// The name a temporary of `OutputFile::replace` stands for and its writer's
// process id, when `entry` is such a temporary made with `suffix`.
std::optional<std::pair<std::string_view, pid_t>> replacement_temporary(std::string_view entry,
                                                                        std::string_view suffix);

// The process id written as decimal digits at the start of `text` and
// followed by `end` (by nothing when `end` is empty); nothing otherwise.
std::optional<pid_t> pid_prefix(std::string_view text, std::string_view end = {});

// Milliseconds since the Unix epoch (0 before it): the time in the names of
// default output files.
std::uint64_t unix_millis();

}  // namespace corvane::connection
