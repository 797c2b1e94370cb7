#pragma once
// The dashboard watchdog: a child interpreter that removes the session's
// sidecar files once its parent, the owning Python process, is gone.

#include <filesystem>
#include <string_view>

#include "cli/src/util/process.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::binding::dashboard {

// The watchdog program; it takes the parent's pid, the socket directory and
// the session as its arguments.
extern const std::string_view kWatchdogScript;

// Starts `interpreter` -c <script> <this pid> <dir> <session> with its standard
// streams on /dev/null. Fails with "cannot start dashboard watchdog because
// sys.executable is empty" or "failed to start dashboard watchdog: {}".
Result<util::ChildProcess> spawn_dashboard_watchdog(std::string_view interpreter, const std::filesystem::path& dir,
                                                     std::string_view session);

}  // namespace corvane::binding::dashboard
