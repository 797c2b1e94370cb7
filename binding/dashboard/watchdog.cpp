#include "binding/dashboard/watchdog.hpp"

#include <unistd.h>

#include <string>

#include <fmt/format.h>

#include "cli/src/connection/sidecar_files.hpp"
#include "cli/src/util/text.hpp"

namespace corvane::binding::dashboard {

// The paths arrive as arguments, never as code.
const std::string_view kWatchdogScript = R"PY(import os
import sys
import time

KINDS = ("pid", "stream", "engine", "provider", "extensions", "version", "metadata", "port", "sock")


def parent_alive(parent):
    if os.getppid() != parent:
        return False
    try:
        os.kill(parent, 0)
    except OSError:
        return False
    return True


def main():
    parent, directory, session = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    try:
        while parent_alive(parent):
            time.sleep(0.25)
    finally:
        for kind in KINDS:
            try:
                os.unlink(os.path.join(directory, session + "." + kind))
            except OSError:
                pass


main()
)PY";

Result<util::ChildProcess> spawn_dashboard_watchdog(std::string_view interpreter, const std::filesystem::path& dir,
                                                     std::string_view session) {
  if (util::trim(interpreter).empty()) return fail("cannot start dashboard watchdog because sys.executable is empty");
  util::SpawnOptions options;
  options.argv = {std::string(interpreter), "-c", std::string(kWatchdogScript), std::to_string(::getpid()),
                  dir.string(), std::string(session)};
  options.stdin_mode = util::Stdio::null;
  options.stdout_mode = util::Stdio::null;
  options.stderr_mode = util::Stdio::null;
  auto child = util::spawn(options);
  if (!child) return fail(fmt::format("failed to start dashboard watchdog: {}", child.error().reason()));
  return std::move(*child);
}

}  // namespace corvane::binding::dashboard
