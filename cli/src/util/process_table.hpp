#pragma once
// The system's process table, as /proc shows it. Kept free of the engine's
// other code: the browser guard program builds it in too.

#include <sys/types.h>

#include <string_view>
#include <vector>

namespace corvane::util {

struct ProcessEntry {
  pid_t pid = 0;
  char state = ' ';  // 'R', 'S', 'Z' ... as in /proc/<pid>/stat
  pid_t group = 0;

  // Still running: neither a zombie nor dead (a zombie waits for its reaper
  // and holds nothing but its pid).
  bool live() const { return state != 'Z' && state != 'X'; }
};

// Every process listed, this one included; entries that vanish while read are
// left out.
std::vector<ProcessEntry> list_processes();

// Some live process belongs to the process group.
bool group_has_live_process(pid_t group);

// The process's environment holds `entry` ("NAME=value").
bool environment_has(pid_t pid, std::string_view entry);

}  // namespace corvane::util
