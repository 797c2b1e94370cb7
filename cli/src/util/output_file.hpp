#pragma once
// Writing the engine's output files (PDFs, traces, profiles): a file the
// user named is written as given; a default output goes into a private
// directory of ours under a fresh name.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "cli/src/util/result.hpp"

namespace corvane::util {

// Where default outputs go: `top` is created inside an existing directory,
// the levels of `below` under it.
struct OutputDir {
  std::filesystem::path top;
  std::filesystem::path below;

  std::filesystem::path path() const { return top / below; }
};

// Creates the directory's levels, 0700 when new, and checks every one with
// lstat: a directory, not a symbolic link, owned by this user; then writes
// `bytes` to a new file `name` in it (0600), created exclusively without
// following a link. An entry of that name is removed first, so a later
// output of the same name replaces an earlier one. The failure is the
// reason ("{} is a symbolic link", "{} belongs to another user", "{} is not
// a directory", or the system's text).
Result<void> write_private_output(const OutputDir& dir, const std::string& name, std::string_view bytes);

// Writes `bytes` to `path` as given, creating or truncating it. The failure
// is the system's text.
Result<void> write_file(const std::filesystem::path& path, std::string_view bytes);

// Milliseconds since the Unix epoch; 0 when the clock reads earlier.
std::uint64_t unix_millis();

}  // namespace corvane::util
