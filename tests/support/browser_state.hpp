#pragma once
// A fixture for tests of the session state against a real headless Chromium:
// a DaemonState attached to a fresh browser and subscribed to its events, a
// private socket directory, no allowed domains or pinned tab from the
// outside, and a fixture server whose routes SetUp adds before `attach`.

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "cli/src/native/actions/state.hpp"
#include "cli/src/runtime/runtime.hpp"
#include "tests/support/fixture_server.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/test_chromium.hpp"

namespace corvane::testing {

class BrowserStateTest : public ::testing::Test {
 protected:
  struct Attach {
    TestChromium::Options chromium;
    bool ensure_page = false;    // open a page when the browser shows none
    bool fetch_handler = false;  // start the request-interception handler
  };

  // Starts the browser and attaches the state; call it from SetUp through
  // ASSERT_NO_FATAL_FAILURE.
  void attach() { attach(Attach{}); }
  void attach(Attach how) {
    env.set("CORVANE_SOCKET_DIR", dir.path().string()).unset("CORVANE_ALLOWED_DOMAINS").unset("CORVANE_PIN_TAB");
    auto started = TestChromium::start(std::move(how.chromium));
    ASSERT_TRUE(started) << started.error();
    chromium = std::move(*started);
    state = actions::DaemonState::create();
    state->runtime = &rt;
    auto manager = runtime::block_on(rt, browser::BrowserManager::connect_cdp(rt, chromium->ws_url()));
    ASSERT_TRUE(manager) << manager.error();
    state->browser.emplace(std::move(*manager));
    if (how.ensure_page && state->browser->pages.empty()) {
      ASSERT_TRUE(runtime::block_on(rt, state->browser->ensure_page()));
    }
    state->subscribe_to_browser_events();
    if (how.fetch_handler) state->start_fetch_handler();
  }
  void TearDown() override {
    if (state && state->browser) runtime::block_on(rt, state->browser->client->close());
    state.reset();
    chromium.reset();
  }

  Result<void> drain() { return runtime::block_on(rt, state->drain_cdp_events_background()); }

  // Drains browser events every 50 ms until `done` holds; false when the
  // limit passes first or a drain fails.
  bool drain_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (auto drained = drain(); !drained) {
        ADD_FAILURE() << drained.error();
        return false;
      }
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
  }

  ScopedEnv env;
  ScratchDir dir;
  FixtureServer server;
  runtime::Runtime rt{{.worker_threads = 2, .blocking_threads = 2}};
  std::unique_ptr<TestChromium> chromium;
  std::unique_ptr<actions::DaemonState> state;
};

}  // namespace corvane::testing
