#pragma once
// What the command line and its session host say to each other over the
// session's control socket `<session>.sock`: one JSON line each way. A
// request is {"command": {...}, "cwd": "..."} (relative paths of the command
// are the caller's), or a bare command object as the dashboard's relay sends
// it; the answer is the engine's response object.

#include <cstddef>
#include <string_view>

namespace corvane::cli {

// The longest request line a host reads (a command may carry a page's HTML).
inline constexpr std::size_t kMaxRequestLine = 64u << 20;

// The line a starting host writes on its standard error once it serves.
inline constexpr std::string_view kReadyLine = "ready\n";

// Who holds the session, as its "metadata" side file says.
inline constexpr std::string_view kHostOwner = "corvane";
inline constexpr std::string_view kPythonOwner = "pycorvane";

// The environment variable naming a file where a host appends every command
// it received with its answer, {"answer","command"} a line (for tests).
inline constexpr std::string_view kRequestLogVariable = "CORVANE_CLI_REQUEST_LOG";

// Set (to anything): the command line prints the JSON command it read and
// runs nothing (for tests of the grammar).
inline constexpr std::string_view kPrintCommandVariable = "CORVANE_CLI_PRINT_COMMAND";

// How long a host serves without a command before it ends, in milliseconds
// (default 30 minutes; 0: for ever).
inline constexpr std::string_view kIdleVariable = "CORVANE_IDLE_TIMEOUT_MS";
inline constexpr std::size_t kDefaultIdleMs = 30 * 60 * 1000;

}  // namespace corvane::cli
