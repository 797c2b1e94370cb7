#pragma once
// Session state over a scripted protocol peer or a real Chromium, for the
// tests of the background tasks.

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "cli/src/native/actions/state.hpp"
#include "cli/src/native/cdp/client.hpp"
#include "cli/src/runtime/runtime.hpp"
#include "tests/support/fake_cdp_peer.hpp"
#include "tests/support/test_chromium.hpp"
#include "tests/support/time_scale.hpp"

namespace corvane::actions::task_tests {

using corvane::testing::eventually;

// A state whose browser is a client of the scripted peer.
class PeerStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("CORVANE_ALLOWED_DOMAINS");
    ::unsetenv("CORVANE_NO_AUTO_DIALOG");
    state = DaemonState::create();
    state->runtime = &rt;
    auto connect = cdp::CdpClient::connect_with_headers(rt.executor(), peer.ws_url());
    auto client = runtime::block_on(rt, std::move(connect));
    ASSERT_TRUE(client) << client.error();
    state->browser.emplace(rt, peer.ws_url(), *client);
  }
  void TearDown() override { state.reset(); }

  // The commands of one method the peer has read, parsed.
  std::vector<json::Json> commands(std::string_view method) const {
    std::vector<json::Json> found;
    for (const auto& text : peer.received()) {
      auto command = json::Json::parse(text, nullptr, false);
      if (command.is_object() && command.value("method", "") == method) found.push_back(std::move(command));
    }
    return found;
  }

  runtime::Runtime rt{{.worker_threads = 2, .blocking_threads = 1}};
  corvane::testing::FakeCdpPeer peer;
  std::unique_ptr<DaemonState> state;
};

// A state attached to a fresh headless Chromium, its first page active.
class ChromiumStateTest : public ::testing::Test {
 protected:
  void start(corvane::testing::TestChromium::Options options = {}) {
    ::unsetenv("CORVANE_ALLOWED_DOMAINS");
    auto started = corvane::testing::TestChromium::start(std::move(options));
    ASSERT_TRUE(started) << started.error();
    chromium = std::move(*started);
    state = DaemonState::create();
    state->runtime = &rt;
    auto connect = browser::BrowserManager::connect_cdp(rt, chromium->ws_url());
    auto manager = runtime::block_on(rt, std::move(connect));
    ASSERT_TRUE(manager) << manager.error();
    state->browser.emplace(std::move(*manager));
    auto ensure = state->browser->ensure_page();
    auto ensured = runtime::block_on(rt, std::move(ensure));
    ASSERT_TRUE(ensured) << ensured.error();
  }
  void TearDown() override {
    if (state && state->browser) {
      auto close = state->browser->close_with_timeout(std::chrono::seconds(2));
      runtime::block_on(rt, std::move(close));
    }
    state.reset();
    chromium.reset();
  }

  // Sends one command on the active page and waits for its reply.
  Result<json::Json> page_command(std::string method, json::Json params = json::Json::object()) {
    auto session = state->browser->active_session_id();
    if (!session) return fail(session.error());
    auto op = state->browser->client->send_command(std::move(method), std::move(params), *session);
    return runtime::block_on(rt, std::move(op));
  }

  runtime::Runtime rt{{.worker_threads = 2, .blocking_threads = 2}};
  std::unique_ptr<corvane::testing::TestChromium> chromium;
  std::unique_ptr<DaemonState> state;
};

}  // namespace corvane::actions::task_tests
