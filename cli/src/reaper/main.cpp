// corvane-reaper: ends a browser whose owner died.
//
//   corvane-reaper <TMPDIR of the browser> [<folder>...]
//
// The owner holds the write end of our standard input and writes the
// browser's process group id ("<pgid>\n") once it has started it. When the
// input ends (the owner closed it or died) without the owner having killed us
// first, the group is killed, then every process that left the group but
// still carries the browser's TMPDIR in its environment (crash handlers start
// sessions of their own), and the folders are removed. With an empty TMPDIR
// and no group written, only the folders (or files) are removed.

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "cli/src/util/process_table.hpp"

namespace {

using namespace std::chrono_literals;

// The group id last written by the owner; 0 until then.
pid_t read_until_end() {
  pid_t group = 0;
  std::string line;
  char buffer[256];
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return group;
    for (ssize_t i = 0; i < n; ++i) {
      if (buffer[i] != '\n') {
        line += buffer[i];
        continue;
      }
      char* end = nullptr;
      long value = std::strtol(line.c_str(), &end, 10);
      if (end && *end == '\0' && value > 1) group = static_cast<pid_t>(value);
      line.clear();
    }
  }
}

// Kills every live process of the group or marked with `entry` (when not
// empty); true when none was left.
bool kill_remaining(pid_t group, const std::string& entry) {
  if (group > 0) ::kill(-group, SIGKILL);
  bool none = true;
  const pid_t self = ::getpid();
  for (const auto& process : corvane::util::list_processes()) {
    if (process.pid == self || !process.live()) continue;
    if ((group <= 0 || process.group != group) &&
        (entry.empty() || !corvane::util::environment_has(process.pid, entry)))
      continue;
    none = false;
    ::kill(process.pid, SIGKILL);
  }
  return none;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  // Our own group already keeps the owner's terminal signals away.
  ::signal(SIGHUP, SIG_IGN);
  ::signal(SIGINT, SIG_IGN);
  ::signal(SIGPIPE, SIG_IGN);

  const pid_t group = read_until_end();
  // An empty TMPDIR marks no process: without a group, a guard of files alone.
  const std::string mark = argv[1][0] == '\0' ? std::string() : std::string("TMPDIR=") + argv[1];
  // Until no live process is left, for a bounded time.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  if (group > 0 || !mark.empty())
    while (!kill_remaining(group, mark) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(20ms);
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] == '\0') continue;
    std::error_code ec;
    std::filesystem::remove_all(argv[i], ec);
  }
  return 0;
}
