#pragma once
// The stream file `<session>.stream` in the socket directory: the port of
// the session's running stream server, in decimal digits and nothing else,
// where session discovery and the dashboard watchdog find it. Beside it,
// for a session whose owner wrote none, the engine's own `<session>.pid`;
// both go with the server, also when this process is killed.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cli/src/util/reaper.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::stream {

// The path in the socket directory of CORVANE_NAMESPACE (nothing checked or
// made); a session name unfit for a file name fails with its message.
Result<std::filesystem::path> stream_file_path(std::string_view session);

// Makes the private socket directory when missing, then writes the port
// under a temporary name renamed into place. Fails with "Failed to write
// stream metadata '{}': {}".
Result<void> write_stream_file(std::string_view session, std::uint16_t port);

// A missing file counts as removed; otherwise "Failed to remove stream
// metadata '{}': {}".
Result<void> remove_stream_file(std::string_view session);

// Writes `<session>.pid` with this process's id when the session has none,
// or one that names no live process: true when it wrote one. Fails as
// `write_stream_file` does.
Result<bool> write_pid_file_if_missing(std::string_view session);
// Removes `<session>.pid`; errors are ignored.
void remove_pid_file(std::string_view session);

// The files through which a stream server is found: the pid file when the
// session needs one, then the stream file. A guard process removes them
// should this process end first; dropping the record withdraws them.
class StreamAnnouncement {
 public:
  // Fails as `write_stream_file` does; nothing is left behind then.
  static Result<StreamAnnouncement> announce(std::string session, std::uint16_t port);

  StreamAnnouncement(StreamAnnouncement&& other) noexcept;
  StreamAnnouncement& operator=(StreamAnnouncement&&) = delete;
  ~StreamAnnouncement();

  // Removes the files (once): the stream file's failure as
  // `remove_stream_file` gives it.
  Result<void> withdraw();

 private:
  explicit StreamAnnouncement(std::string session) : session_(std::move(session)) {}

  std::string session_;
  bool wrote_pid_ = false;
  bool withdrawn_ = false;
  std::optional<util::Reaper> guard_;
};

}  // namespace corvane::stream
