#pragma once
// A session's sidecar files: `<session>.<kind>` in the socket directory,
// where the local dashboard and the command line find sessions.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cli/src/util/result.hpp"

namespace corvane::connection {

inline constexpr std::string_view kDefaultDashboardVersion = "0.38.1";

// Every kind a session may have beside it, in the order of removal.
inline constexpr std::array<std::string_view, 9> kSidecarKinds = {
    "pid", "stream", "engine", "provider", "extensions", "version", "metadata", "port", "sock"};

// `dir`/<session>.<kind>.
std::filesystem::path sidecar_path(const std::filesystem::path& dir, std::string_view session,
                                   std::string_view kind);

// Writes `content` (no newline added) to <session>.<kind>, replacing the file
// there: the text goes to a new 0600 file of a fresh name first, which is then
// renamed into place. Fails with "failed to write dashboard sidecar '{}': {}"
// (the full path, the system's error).
Result<void> write_dashboard_text_file(const std::filesystem::path& dir, std::string_view session,
                                       std::string_view kind, std::string_view content);

// Removes all nine kinds of the session; errors, missing files among them,
// are ignored.
void cleanup_dashboard_sidecar_files(const std::filesystem::path& dir, std::string_view session);

// The version text: the option trimmed, else CORVANE_DASHBOARD_CLI_VERSION
// trimmed, else "0.38.1" (blank values count as unset).
std::string dashboard_version_text(const std::optional<std::string>& cli_version);

// The refusal of a command to a session that a Python process owns.
std::string observable_only_message(std::string_view session);

// {"control":control,"owner":owner,"pid":N}: who holds the session and what
// its control socket takes ("observable-only" for a Python owner, "commands"
// for a command-line host).
std::string session_metadata_text(std::string_view owner, std::string_view control, std::int64_t pid);

}  // namespace corvane::connection
