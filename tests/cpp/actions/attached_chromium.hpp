/*
 * Gives each test its own browser and a fresh DaemonState, and runs commands through the
 * dispatcher on the fixture's runtime. The environment is prepared before the state is created, so
 * that creation already sees it. Tear-down goes the other way: the engine shuts down while the
 * browser still runs, then the browser and the directory go.
 */
#pragma once
// A fixture for dispatcher tests against a real headless Chromium that the
// engine attaches through CORVANE_CDP, with a private socket directory and
// no action policy from the outside.

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "cli/src/native/actions/dispatcher.hpp"
#include "cli/src/runtime/runtime.hpp"
#include "tests/support/test_chromium.hpp"

namespace corvane::actions {

class AttachedChromiumTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = testing::TestChromium::start();
    ASSERT_TRUE(started) << started.error();
    chromium = std::move(*started);
    dir = std::filesystem::temp_directory_path() /
          ("corvane-attached-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
           std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    ::setenv("CORVANE_SOCKET_DIR", dir.c_str(), 1);
    ::setenv("CORVANE_CDP", chromium->ws_url().c_str(), 1);
    for (const char* name : {"CORVANE_ACTION_POLICY", "CORVANE_POLICY", "CORVANE_CONFIRM_ACTIONS"}) ::unsetenv(name);
    state = DaemonState::create();
    state->runtime = &rt;
  }
  void TearDown() override {
    // The state is missing when SetUp stopped early because Chromium did not start.
    if (state) runtime::block_on(rt, run_internal_shutdown(*state, "py-drop-shutdown"));
    state.reset();
    ::unsetenv("CORVANE_CDP");
    ::unsetenv("CORVANE_SOCKET_DIR");
    chromium.reset();
    std::filesystem::remove_all(dir);
  }

  Json run(Json command) { return runtime::block_on(rt, execute_command(*state, std::move(command))); }

  // Declared first and so destroyed last, after the members that may still use it.
  runtime::Runtime rt{{.worker_threads = 2, .blocking_threads = 2}};
  std::unique_ptr<testing::TestChromium> chromium;
  std::filesystem::path dir;
  std::unique_ptr<DaemonState> state;
};

}  // namespace corvane::actions
