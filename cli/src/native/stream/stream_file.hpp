#pragma once
// The stream file `<session>.stream` in the socket directory: the port of
// the session's running stream server, in decimal digits and nothing else,
// where session discovery and the dashboard watchdog find it. Beside it,
// for a session whose owner wrote none, the engine's own `<session>.pid`.

#include <cstdint>
#include <filesystem>
#include <string_view>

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

// Writes `<session>.pid` with this process's id when the session has none:
// true when it wrote one. Fails as `write_stream_file` does.
Result<bool> write_pid_file_if_missing(std::string_view session);
// Removes `<session>.pid`; errors are ignored.
void remove_pid_file(std::string_view session);

}  // namespace corvane::stream
