#pragma once
// Where commands put the files they name themselves (screenshots and the
// like): a private directory of this user, and new files in it under names
// no one can take first.

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

#include "cli/src/util/result.hpp"

namespace corvane::connection {

// `home`/.corvane/tmp/`kind`, else (no home directory) <temp>/corvane/`kind`.
// Each level is created when missing (0700) and must then be a real
// directory (not a link) of this user that no one else can write to; a
// refusal names the directory and why (a shared one: how to fix it).
Result<std::filesystem::path> ensure_output_dir(std::string_view kind);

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
Result<void> write_file(const std::filesystem::path& path, std::string_view bytes, unsigned create_mode = 0666);

// Milliseconds since the Unix epoch (0 before it): the time in the names of
// default output files.
std::uint64_t unix_millis();

}  // namespace corvane::connection
