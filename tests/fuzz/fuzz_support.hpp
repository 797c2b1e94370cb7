#pragma once
// What the fuzz targets share: the input as text, a broken property as a
// finding, and a private scratch directory for readers that touch files.

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace corvane::fuzz {

inline std::string_view text_of(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// A property the reader must keep does not hold: abort, so libFuzzer keeps
// the input as a crash.
[[noreturn]] inline void finding(std::string_view what) {
  std::fprintf(stderr, "fuzz finding: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

inline void expect(bool holds, std::string_view what) {
  if (!holds) finding(what);
}

// A failure of the generic reader that the record readers do not see when
// the value is one they skip: skipped values are checked for syntax only,
// not for UTF-8, the pairing of surrogate escapes or a number's range.
inline bool skipped_value_failure(std::string_view error) {
  for (std::string_view code : {"invalid unicode code point", "lone leading surrogate in hex escape",
                                "unexpected end of hex escape", "number out of range"})
    if (error.starts_with(code)) return true;
  return false;
}

// A fresh 0700 directory for this process, removed at exit: in /dev/shm when
// there is one (files on a disk cost more than the readers under test), else
// under TMPDIR. The socket directory (CORVANE_SOCKET_DIR) and HOME point into
// it, so no reader under test touches the user's own files.
inline const std::filesystem::path& scratch_dir() {
  static const std::filesystem::path dir = [] {
    std::filesystem::path base = ::access("/dev/shm", W_OK) == 0 ? std::filesystem::path("/dev/shm")
                                                                 : std::filesystem::temp_directory_path();
    std::string pattern = (base / "corvane-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) finding("mkdtemp failed");
    std::filesystem::path made = pattern;
    std::filesystem::create_directory(made / "sockets");
    ::chmod((made / "sockets").c_str(), 0700);
    std::filesystem::create_directory(made / "home");
    ::setenv("CORVANE_SOCKET_DIR", (made / "sockets").c_str(), 1);
    ::setenv("HOME", (made / "home").c_str(), 1);
    static std::filesystem::path removed_at_exit;
    removed_at_exit = made;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(removed_at_exit, ec);
    });
    return made;
  }();
  return dir;
}

}  // namespace corvane::fuzz
