// Iframe sessions of the active page, the stream client hooks and polling.

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/src/native/actions/events/polling.hpp"
#include "cli/src/native/actions/state.hpp"
#include "cli/src/runtime/runtime.hpp"
#include "tests/support/browser_state.hpp"
#include "tests/support/fixture_server.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/stream_feed.hpp"

namespace corvane::actions {
namespace {

using testing::ScopedEnv;
using testing::ScratchDir;

// With no browser in the state, the update must still send its tab and status messages. The client
// slot stays null, the session is cleared, tabs go out as an empty array, and the status reports a
// 1280 by 720 viewport.
TEST(StreamClientTest, WithoutBrowserTheDashboardSeesNoTabs) {
  ScratchDir dir;
  ScopedEnv env("CORVANE_SOCKET_DIR", dir.path().string());
  runtime::Runtime rt{{.worker_threads = 1, .blocking_threads = 1}};
  auto state = DaemonState::create();
  state->stream_client = std::make_shared<Locked<std::shared_ptr<cdp::CdpClient>>>();
  testing::StreamFeed feed;
  state->stream_server = feed.server;
  state->engine = "lightpanda";
  // Screencasting is switched on first, so the status message below has to show it as true while
  // connected is false. The two flags do not follow each other.
  runtime::block_on(rt, feed.server->set_screencasting(true));
  runtime::block_on(rt, state->update_stream_client());
  EXPECT_EQ(state->stream_client->value, nullptr);
  EXPECT_EQ(feed.server->parts().session->value, std::nullopt);
  // Bounds-checked access: if no tabs message was sent, at(0) throws and the test fails here.
  EXPECT_EQ(feed.of("tabs").at(0)["tabs"], Json::array());
  EXPECT_EQ(feed.of("status").at(0), (Json{{"type", "status"}, {"connected", false}, {"screencasting", true},
                                           {"viewportWidth", 1280}, {"viewportHeight", 720},
                                           {"engine", "lightpanda"}, {"recording", false}}));
}

TEST(IframeSessionsTest, NoIframesNoProtocolCall) {
  ScratchDir dir;
  ScopedEnv env("CORVANE_SOCKET_DIR", dir.path().string());
  runtime::Runtime rt{{.worker_threads = 1, .blocking_threads = 1}};
  auto state = DaemonState::create();
  state->browser.emplace(rt, "ws://127.0.0.1:1/x", nullptr);  // a call would crash on the null client
  state->browser->add_page({"A", "SA", "", "", "page", std::nullopt, 1});
  // The set is seeded with a leftover, so finding it empty afterwards shows that the refresh
  // cleared it.
  state->active_iframe_sessions = {"stale"};
  runtime::block_on(rt, state->refresh_active_iframe_sessions());
  EXPECT_TRUE(state->active_iframe_sessions.empty());

  // A bound tab that is gone leaves the set empty as well.
  state->iframe_sessions = {{"F", "SF"}};
  // SF now belongs to a known iframe, so the set may not be emptied merely because the session is
  // unknown. The missing tab has to be the reason.
  state->active_iframe_sessions = {"SF"};
  // The pin is set while page A still exists, and the removal then takes the one page the session
  // has.
  state->browser->set_pin_tab(true);
  state->browser->remove_page_by_target_id("A");
  runtime::block_on(rt, state->refresh_active_iframe_sessions());
  EXPECT_TRUE(state->active_iframe_sessions.empty());
}

// Serves an outer page whose iframe lives on another site, and attaches to a browser that isolates
// sites. That gives the tests a frame with a session of its own, next to the session of the active
// page.
class IframeBrowserTest : public testing::BrowserStateTest {
 protected:
  void SetUp() override {
    // 127.0.0.1 and localhost are different sites, so the inner frame runs
    // out of process and is attached as a target of its own.
    inner_url = server.url("/inner");
    inner_url.replace(inner_url.find("127.0.0.1"), 9, "localhost");
    // The handler reads inner_url through the fixture when a request comes in, so the host must be
    // swapped before the browser asks for the page.
    server.route("/outer", [this](const testing::FixtureRequest&) {
      return testing::FixtureResponse::html("<html><body><iframe id=f src='" + inner_url +
                                                 "'></iframe></body></html>");
    });
    server.route("/inner", [](const testing::FixtureRequest&) {
      return testing::FixtureResponse::html("<html><body>inner</body></html>");
    });
    // The routes are in place before the browser is attached. A fatal failure inside attach ends
    // the set-up here.
    ASSERT_NO_FATAL_FAILURE(attach({.chromium = {.extra_args = {"--site-per-process"}}}));
  }

  // Sends on the active page's session and blocks for the reply. Without an active page, value()
  // throws instead of returning an error.
  Result<Json> send(std::string method, Json params) {
    return runtime::block_on(rt, state->browser->client->send_command(std::move(method), std::move(params),
                                                                       state->browser->active_session_id().value()));
  }

  // What the session knows of requests and iframes, for failure messages.
  std::string tables() {
    std::string seen;
    for (const auto& request : state->tracked_requests) seen += request.url + " ";
    for (const auto& [target, session] : state->iframe_sessions) seen += "| iframe " + target + " " + session;
    for (const auto& session : state->active_iframe_sessions) seen += "| active " + session;
    for (const auto& request : server.requests()) seen += "| served " + request.target;
    return seen;
  }

  std::string inner_url;
};

TEST_F(IframeBrowserTest, OutOfProcessIframeIsTrackedAndItsTrafficLogged) {
  // Tracking is on before the navigation, because the log check further down and the failure
  // messages both read tracked_requests.
  state->request_tracking = true;
  ASSERT_TRUE(send("Page.navigate", {{"url", server.url("/outer")}}));
  // The reply to Page.navigate says nothing about the iframe. Its session becomes known through
  // later events, which drain_until lets the state process until the set fills.
  ASSERT_TRUE(drain_until([&] { return !state->active_iframe_sessions.empty(); })) << tables();
  ASSERT_EQ(state->iframe_sessions.size(), 1u);
  // Kept as a copy, since the table entry is gone by the time the last check on this session runs.
  const std::string frame_session = state->iframe_sessions.begin()->second;
  EXPECT_TRUE(state->active_iframe_sessions.contains(frame_session));

  // The iframe's own requests reach the request log through its session.
  auto asking = state->browser->client->send_command(
      "Runtime.evaluate", Json{{"expression", "fetch('/inner?again').then(() => 1)"}, {"awaitPromise", true}},
      frame_session);
  // With awaitPromise the reply comes after the fetch has resolved. The log is filled from events,
  // so the test still has to drain before it looks there.
  auto again = runtime::block_on(rt, std::move(asking));
  ASSERT_TRUE(again) << again.error();
  // A script that throws still gives a successful protocol reply, with the error in
  // exceptionDetails, so this needs a check of its own.
  ASSERT_FALSE(again->contains("exceptionDetails")) << *again;
  // The query string tells this fetch from the first load of /inner. A substring search leaves the
  // host and port out of the comparison.
  auto logged = [&] {
    for (const auto& request : state->tracked_requests)
      if (request.url.find("/inner?again") != std::string::npos) return true;
    return false;
  };
  ASSERT_TRUE(drain_until(logged)) << tables();

  // Removing the iframe detaches its session from both tables.
  ASSERT_TRUE(send("Runtime.evaluate", {{"expression", "document.getElementById('f').remove(); 1"}}));
  // The wait watches iframe_sessions alone. The active set is checked right after it, with no more
  // draining, so both must have lost the session by then.
  ASSERT_TRUE(drain_until([&] { return state->iframe_sessions.empty(); }));
  EXPECT_FALSE(state->active_iframe_sessions.contains(frame_session));

  // The stream hooks: the slot takes the client, the dashboard the tabs.
  state->stream_client = std::make_shared<Locked<std::shared_ptr<cdp::CdpClient>>>();
  testing::StreamFeed feed;
  state->stream_server = feed.server;
  runtime::block_on(rt, state->update_stream_client());
  // Compares the pointers: the stream has to share the browser's existing client, not get another
  // one.
  EXPECT_EQ(state->stream_client->value, state->browser->client);
  EXPECT_EQ(feed.server->parts().session->value, state->browser->active_session_id().value());
  EXPECT_EQ(feed.server->parts().tabs->value, state->browser->tab_list());
  EXPECT_EQ(feed.of("status").at(0)["connected"], true);
}

TEST_F(IframeBrowserTest, PollUntilTrue) {
  auto& client = *state->browser->client;
  const std::string session = state->browser->active_session_id().value();
  // An empty `on` stands for the active page's session; the last case names another one.
  auto poll = [&](std::string expression, std::uint64_t timeout_ms, std::string on = "") {
    return runtime::block_on(rt, poll_until_true(client, on.empty() ? session : on, std::move(expression), timeout_ms));
  };
  // A timeout of 0 still allows one evaluation.
  EXPECT_TRUE(poll("true", 0));
  ASSERT_TRUE(poll("window.__n = 0; true", 0));
  // The counter starts at 0, so the evaluations give 1, 2 and 3, and the third one ends the wait.
  // An evaluation too many would make the next check fail.
  EXPECT_TRUE(poll("++window.__n >= 3", 2000));
  EXPECT_TRUE(poll("window.__n === 3", 0));  // polled until the third evaluation

  struct Case {
    const char* expression;
    std::uint64_t timeout_ms;
  };
  // None of these yields the boolean true: a string, a number, a promise that resolves to false
  // and an exception. All four end as a plain timeout, so a throwing script is not reported as an
  // error of its own.
  for (const Case& c : std::vector<Case>{{"'true'", 500}, {"1", 0}, {"Promise.resolve(false)", 200},
                                         {"(() => { throw new Error('x'); })()", 100}}) {
    const auto started = std::chrono::steady_clock::now();
    auto outcome = poll(c.expression, c.timeout_ms);
    ASSERT_FALSE(outcome) << c.expression;
    EXPECT_EQ(outcome.error(), "Wait timed out after " + std::to_string(c.timeout_ms) + "ms");
    // A lower bound: the wait may not give up before its time. For the timeout of 0 it holds
    // trivially.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(c.timeout_ms));
  }

  // A failed protocol call is different from an untrue condition: its own error comes back in
  // place of the timeout message.
  auto gone = poll("true", 5000, "NO-SUCH-SESSION");
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().starts_with("CDP error (Runtime.evaluate): ")) << gone.error();
}

}  // namespace
}  // namespace corvane::actions
