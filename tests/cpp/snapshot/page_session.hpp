/*
 * Starts a browser for each test, connects a protocol client, opens a blank tab and attaches to
 * it; load and value then address that tab through session_. The steps in start build on each
 * other, so their order matters. value turns a failed evaluation into null, which lets load poll
 * with it while the document is being replaced.
 */
#pragma once
// A real headless Chromium with one attached page, for tests that run page
// scripts through the protocol.

#include <memory>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "cli/src/native/cdp/types.hpp"
#include "tests/cpp/cdp/client_test_helpers.hpp"
#include "tests/support/test_chromium.hpp"

namespace corvane::snapshot::testing {

using namespace std::chrono_literals;
using cdp::test::run;

class PageSession : public ::testing::Test {
 protected:
  void SetUp() override { start({}); }

  // Closes the client while the runtime that has to run the closing task still exists.
  void TearDown() override {
    // client_ is still null when start failed before it could connect.
    if (client_) run(rt_, cdp::test::done(client_->close()));
  }

  // Separate from SetUp so that a derived fixture can pass its own browser options.
  void start(corvane::testing::TestChromium::Options options) {
    auto started = corvane::testing::TestChromium::start(std::move(options));
    ASSERT_TRUE(started) << started.error();
    chromium_ = std::move(*started);
    client_ = cdp::test::connect(rt_, chromium_->ws_url());
    auto target = run(rt_, client_->send_command_typed<cdp::CreateTargetResult>(
                               "Target.createTarget", cdp::CreateTargetParams{"about:blank"}));
    ASSERT_TRUE(target) << target.error();
    auto attached = run(rt_, client_->send_command_typed<cdp::AttachToTargetResult>(
                                 "Target.attachToTarget", cdp::AttachToTargetParams{target->targetId, true}));
    ASSERT_TRUE(attached) << attached.error();
    session_ = attached->sessionId;
  }

  // Loads `url` and waits (bounded) until its document has finished loading.
  void load(const std::string& url) {
    auto navigated = run(rt_, client_->send_command_typed<cdp::PageNavigateResult>(
                                  "Page.navigate", cdp::PageNavigateParams{url, std::nullopt}, session_));
    ASSERT_TRUE(navigated) << navigated.error();
    // The command can succeed while the navigation fails; the network error is then reported in
    // errorText.
    ASSERT_FALSE(navigated->errorText) << *navigated->errorText;
    const auto deadline = std::chrono::steady_clock::now() + corvane::testing::scaled(30s);
    while (std::chrono::steady_clock::now() < deadline) {
      // The address is compared too, because the previous document may still report complete. url
      // must therefore be spelt exactly as the browser reports it.
      auto ready = value("document.readyState === 'complete' && location.href === " + json::dump(json::Json(url)));
      if (ready == json::Json(true)) return;
      run(rt_, cdp::test::done(cdp::test::sleep_for(100ms)));
    }
    FAIL() << "page did not load: " << url;
  }

  // The value of `expression` in the page (null when it has none or fails).
  json::Json value(std::string expression) {
    auto answer = run(rt_, client_->send_command_typed<cdp::EvaluateResult>(
                               "Runtime.evaluate", cdp::EvaluateParams{std::move(expression), true, true}, session_));
    if (!answer || !answer->result.value) return nullptr;
    return *answer->result.value;
  }

  // Declared first and so destroyed last, after the client and the browser that were started with
  // it.
  runtime::Runtime rt_;
  std::unique_ptr<corvane::testing::TestChromium> chromium_;
  std::shared_ptr<cdp::CdpClient> client_;
  std::string session_;
};

}  // namespace corvane::snapshot::testing
