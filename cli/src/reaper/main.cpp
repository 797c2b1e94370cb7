// corvane-reaper: ends a browser whose owner died.
//
//   corvane-reaper <TMPDIR of the browser> [<folder>...]
//
// The owner holds the write end of our standard input and writes the
// browser's process group id ("<pgid>\n") once it has started it. When the
// input ends (the owner closed it or died) without the owner having killed us
// first, the group is killed, then every process that left the group but
// still carries the browser's TMPDIR in its environment (crash handlers start
// sessions of their own), and the folders are removed.

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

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

bool environment_has(const std::string& pid, const std::string& entry) {
  std::ifstream in("/proc/" + pid + "/environ", std::ios::binary);
  std::string item;
  while (std::getline(in, item, '\0'))
    if (item == entry) return true;
  return false;
}

// State and process group of a process from /proc/<pid>/stat.
bool read_stat(const std::string& pid, char& state, long& group) {
  std::ifstream in("/proc/" + pid + "/stat");
  std::string text;
  if (!std::getline(in, text)) return false;
  auto close = text.rfind(')');
  if (close == std::string::npos) return false;
  long parent = 0;
  char* rest = text.data() + close + 1;
  state = ' ';
  if (std::sscanf(rest, " %c %ld %ld", &state, &parent, &group) != 3) return false;
  return true;
}

// Kills every live process of the group or marked with `entry`; true when
// none was left (zombies wait for whoever reaps them and hold nothing).
bool kill_remaining(pid_t group, const std::string& entry) {
  if (group > 0) ::kill(-group, SIGKILL);
  DIR* proc = ::opendir("/proc");
  if (!proc) return true;
  bool none = true;
  const std::string self = std::to_string(::getpid());
  while (dirent* item = ::readdir(proc)) {
    std::string pid = item->d_name;
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos || pid == self) continue;
    char state = ' ';
    long pgrp = 0;
    if (!read_stat(pid, state, pgrp) || state == 'Z' || state == 'X') continue;
    if ((group <= 0 || pgrp != group) && !environment_has(pid, entry)) continue;
    none = false;
    ::kill(static_cast<pid_t>(std::stol(pid)), SIGKILL);
  }
  ::closedir(proc);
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
  const std::string mark = std::string("TMPDIR=") + argv[1];
  // Until no live process is left, for a bounded time.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!kill_remaining(group, mark) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  for (int i = 1; i < argc; ++i) {
    std::error_code ec;
    std::filesystem::remove_all(argv[i], ec);
  }
  return 0;
}
