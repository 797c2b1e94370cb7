#pragma once
// Small helpers of the launch tests: stub programs and process checks.

#include "tests/support/chromium_args.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/time_scale.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace corvane::testing {

inline std::filesystem::path stub_dir(const std::string& name) {
  return std::filesystem::path(CORVANE_SOURCE_DIR) / "tests/support/stubs" / name;
}

}  // namespace corvane::testing

namespace corvane::testing {

// The process exists and is not a zombie (in a container nobody may reap an
// orphan, so a killed grandchild can linger as one).
inline bool process_alive(long pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return false;
  auto close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return false;
  char state = text[close + 2];
  return state != 'Z' && state != 'X';
}

// Entries of `dir` whose names begin with `prefix`.
inline int count_entries(const std::filesystem::path& dir, const std::string& prefix) {
  int n = 0;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec))
    if (e.path().filename().string().starts_with(prefix)) ++n;
  return n;
}

// The flags every test browser gets.
inline std::vector<std::string> test_browser_args() {
  return {"--disable-gpu", "--disable-quic", kLoopbackOnlyResolver};
}

}  // namespace corvane::testing

namespace corvane::testing {

// Some live (non-zombie) process belongs to the process group.
inline bool group_alive(long pgid) {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    std::ifstream stat(e.path() / "stat");
    std::string text;
    if (!std::getline(stat, text)) continue;
    auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    char state = 0;
    long ppid = 0, pgrp = 0;
    if (rest >> state >> ppid >> pgrp && pgrp == pgid && state != 'Z' && state != 'X') return true;
  }
  return false;
}

}  // namespace corvane::testing
