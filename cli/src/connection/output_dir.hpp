#pragma once
// Where commands put the files they name themselves (screenshots and the
// like): a private directory of this user, and new files in it under names
// no one can take first.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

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

// Writes `bytes` to `path` as the user named it: created or truncated, no
// directory made. Only a regular file is written: a FIFO, a device or a
// directory is refused at once ("not a regular file", the system's text for a
// directory), and the open never blocks. A new file gets `create_mode` (less
// the umask). The system's message on failure.
Result<void> write_file(const std::filesystem::path& path, std::string_view bytes, mode_t create_mode = 0666);

// A file written piece by piece, opened as `write_new_file` and `write_file`
// open theirs. A new file that is dropped before `close` succeeded is removed.
class OutputFile {
 public:
  // A new file in `dir` under `stem`.`extension` or the next free suffix,
  // as `write_new_file` makes it.
  static Result<OutputFile> create_new(const std::filesystem::path& dir, std::string_view stem,
                                       std::string_view extension);
  // `path` as `write_file` opens it; a file it creates gets `mode` (less the
  // umask).
  static Result<OutputFile> replace(const std::filesystem::path& path, mode_t mode = 0666);

  OutputFile(OutputFile&&) noexcept = default;
  OutputFile& operator=(OutputFile&&) noexcept = default;
  ~OutputFile();

  const std::filesystem::path& path() const { return path_; }
  // Everything written, or the system's message.
  Result<void> write(std::string_view bytes);
  // Ends the write; the system's message when the file could not be closed.
  Result<void> close();

 private:
  OutputFile(util::UniqueFd fd, std::filesystem::path path, bool remove_unfinished)
      : fd_(std::move(fd)), path_(std::move(path)), remove_unfinished_(remove_unfinished) {}

  util::UniqueFd fd_;
  std::filesystem::path path_;
  bool remove_unfinished_ = false;
};

// Milliseconds since the Unix epoch (0 before it): the time in the names of
// default output files.
std::uint64_t unix_millis();

}  // namespace corvane::connection
