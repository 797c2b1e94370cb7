#pragma once
// Reading a small file of outside origin: never blocks on the open (a FIFO, a
// device), reads a regular file only, and stops past a size cap.

#include <sys/stat.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

namespace corvane::util {

enum class Links { follow, refuse };

struct FileRead {
  std::string text;
  struct stat status {};  // of the file as opened
};

struct FileReadFailure {
  int error = 0;       // errno when the system refused; 0 for our own refusals
  std::string reason;  // the system's text, "not a regular file", "larger than 1 MiB" or "path holds a NUL byte"
};

// The whole file, when it is a regular file of at most `max_bytes`. With
// Links::refuse a symbolic link at `path` is refused (ELOOP).
std::expected<FileRead, FileReadFailure> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes,
                                                           Links links);

}  // namespace corvane::util
