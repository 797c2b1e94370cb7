/*
 * Gives launch tests a fixture that runs whole commands against a fresh daemon state and shuts
 * that state down afterwards. SetUp points the environment at a scratch directory and the test
 * browser before it creates the state, and TearDown runs the internal shutdown on the same
 * runtime. The free functions look at browsers from outside, through signals and /proc, so a test
 * can check that a process has really gone.
 */
#pragma once
// Shared set-up of the launch tests that start real browsers: a private
// socket directory, no launch variables from the outside, and the test
// flags for every browser the engine starts itself.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "cli/src/native/actions/dispatcher.hpp"
#include "cli/src/runtime/runtime.hpp"
#include "tests/support/chromium_args.hpp"
#include "tests/support/scoped_env.hpp"

namespace corvane::actions::launch_testing {

inline const std::vector<std::string> kChromiumArgs = [] {
  std::vector<std::string> args{"--no-sandbox"};
  args.insert(args.end(), testing::kChromiumTestArgs.begin(), testing::kChromiumTestArgs.end());
  return args;
}();

// Signal 0 delivers nothing and just checks that the target exists; the minus sign addresses the
// whole group. Do not pass 0, which would mean the caller's own group.
inline bool group_alive(int pgid) { return ::kill(-pgid, 0) == 0; }

// Polls until the process group is gone; false after `limit`.
inline bool wait_group_gone(int pgid, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (group_alive(pgid)) {
    // The group is probed before the clock is read, so even a limit of 0 gets one real check.
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The --user-data-dir of a running browser.
inline std::optional<std::filesystem::path> user_data_dir_of(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::string arg;
  // The arguments in cmdline are separated by NUL bytes. The prefix is 16 characters long, and
  // what follows it is the path. If the process has ended, the file does not open and the result
  // is nullopt.
  while (std::getline(in, arg, '\0'))
    if (arg.starts_with("--user-data-dir=")) return std::filesystem::path(arg.substr(16));
  return std::nullopt;
}

class LaunchBrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.set("CORVANE_SOCKET_DIR", (dir.path() / "sock").string())
        .set("CORVANE_EXECUTABLE_PATH", "/usr/bin/chromium")
        .set("CORVANE_ARGS", join(kChromiumArgs));
    for (const char* name : {"CORVANE_CDP", "CORVANE_AUTO_CONNECT", "CORVANE_PROVIDER", "CORVANE_ENGINE",
                             "CORVANE_ACTION_POLICY", "CORVANE_POLICY", "CORVANE_CONFIRM_ACTIONS",
                             "CORVANE_ALLOWED_DOMAINS", "CORVANE_SESSION_NAME", "CORVANE_PIN_TAB",
                             "CORVANE_NAMESPACE", "CORVANE_PLUGINS", "CORVANE_HEADED", "CORVANE_EXTENSIONS",
                             "CORVANE_ENABLE", "CORVANE_INIT_SCRIPTS", "CORVANE_PROFILE", "CORVANE_STATE"})
      env.unset(name);
    state = new_state();
  }
  void TearDown() override { shut_down(); }

  std::unique_ptr<DaemonState> new_state() {
    auto created = DaemonState::create();
    // The state keeps a plain pointer to the fixture's runtime, so it must not outlive it.
    created->runtime = &rt;
    return created;
  }
  // Can be called early by a test: the reset leaves no state, and the call from TearDown then does
  // nothing.
  void shut_down() {
    if (state) runtime::block_on(rt, run_internal_shutdown(*state, "py-drop-shutdown"));
    state.reset();
  }

  Json run(Json command) { return runtime::block_on(rt, execute_command(*state, std::move(command))); }

  // Returns 0 without a browser and also for one that was merely attached, which has no process
  // here.
  int browser_pid() const { return state->browser && state->browser->process ? state->browser->process->pid() : 0; }

  static std::string join(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& item : items) out += (out.empty() ? "" : ",") + item;
    return out;
  }

  testing::ScratchDir dir;
  testing::ScopedEnv env;
  runtime::Runtime rt{{.worker_threads = 2, .blocking_threads = 2}};
  // Declared last and so destroyed first, before the runtime, the environment and the directory.
  std::unique_ptr<DaemonState> state;
};

}  // namespace corvane::actions::launch_testing
