/*
 * Reads the process table from the text files under /proc, opening them afresh on each call and
 * caching nothing. list_processes walks the numeric directory names and has read_stat parse each
 * process's line; group_has_live_process searches that list, while environment_has reads one
 * process's own file. A process may end between these steps, so a file that can't be read yields
 * no entry or false, not an error.
 */
#include "cli/src/util/process_table.hpp"

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>

namespace corvane::util {

namespace {

// "<pid> (<name>) <state> <ppid> <pgrp> ..."; the name may hold spaces and
// parentheses, so the fields are read after its last ')'.
bool read_stat(pid_t pid, ProcessEntry& entry) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(in, text)) return false;
  auto close = text.rfind(')');
  if (close == std::string::npos) return false;
  long parent = 0, group = 0;
  char state = ' ';
  // With "7 (a) b) S 1 5 0" the scan starts after the second ')' and gives state S and group 5;
  // the parent is read only to step over it.
  if (std::sscanf(text.c_str() + close + 1, " %c %ld %ld", &state, &parent, &group) != 3) return false;
  entry = ProcessEntry{pid, state, static_cast<pid_t>(group)};
  return true;
}

}  // namespace

std::vector<ProcessEntry> list_processes() {
  std::vector<ProcessEntry> found;
  DIR* proc = ::opendir("/proc");
  // An unreadable /proc gives an empty list, so group_has_live_process then answers false.
  if (!proc) return found;
  while (const dirent* item = ::readdir(proc)) {
    std::string_view name = item->d_name;
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    ProcessEntry entry;
    if (read_stat(static_cast<pid_t>(std::stol(std::string(name))), entry)) found.push_back(entry);
  }
  ::closedir(proc);
  return found;
}

bool group_has_live_process(pid_t group) {
  const auto all = list_processes();
  return std::any_of(all.begin(), all.end(), [group](const ProcessEntry& p) { return p.group == group && p.live(); });
}

bool environment_has(pid_t pid, std::string_view entry) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  std::string item;
  while (std::getline(in, item, '\0'))
    if (item == entry) return true;
  return false;
}

}  // namespace corvane::util
