// The close command: it answers, resets what belongs to the browser session
// and keeps what belongs to the engine session, also when it is cancelled
// half-way.

#include <gtest/gtest.h>

#include "cli/src/native/actions/dispatcher.hpp"
#include "cli/src/native/actions/launch/close.hpp"
#include "cli/src/runtime/runtime.hpp"
#include "cli/src/runtime/task.hpp"
#include "tests/cpp/actions/task_fixtures.hpp"
#include "tests/support/scoped_env.hpp"

namespace corvane::actions {
namespace {

TEST(Close, WithoutBrowserAnswersAndResetsTheBrowserSession) {
  corvane::testing::ScratchDir dir;
  corvane::testing::ScopedEnv env("CORVANE_SOCKET_DIR", dir.path().string());
  runtime::Runtime rt{{.worker_threads = 1, .blocking_threads = 1}};
  auto state = DaemonState::create();
  // The state is filled with values that differ from the defaults, so that the checks after the
  // close can tell a reset from a field that was never set.
  state->origin_headers->value["https://a.test"]["X-A"] = "1";
  state->session_setup.timezone_id = "Asia/Tokyo";
  (void)state->session_setup.register_init_script("x", "S", "i");
  state->launch_hash = 42;
  state->webdriver_mode = true;
  state->pointer = {3, 4, 1};
  state->tracing.active = true;
  state->http_credentials->value = HttpCredentials{"u", "p"};

  // The second round closes a session that is already closed, which must succeed with the same
  // kind of answer.
  for (int round = 0; round < 2; ++round) {
    auto closed = runtime::block_on(rt, handle_close(*state));
    ASSERT_TRUE(closed) << closed.error();
    EXPECT_EQ((*closed)["closed"], true);
    EXPECT_EQ((*closed)["restoreStatus"], state->restore_status);
    EXPECT_EQ((*closed)["saveStatus"], state->save_status);
    // The answer may carry a save error or a state path, but not both.
    EXPECT_FALSE(closed->contains("saveError") && closed->contains("statePath"));
  }
  EXPECT_TRUE(state->origin_headers->value.empty());
  EXPECT_FALSE(state->session_setup.timezone_id);
  EXPECT_TRUE(state->session_setup.init_scripts.empty());
  EXPECT_EQ(state->session_setup.init_script_counter, 0u);
  EXPECT_FALSE(state->launch_hash);
  EXPECT_FALSE(state->webdriver_mode);
  EXPECT_EQ(state->pointer, PointerState{});
  EXPECT_FALSE(state->tracing.active);
  EXPECT_TRUE(state->http_credentials->value);  // survives a close
}

class ClosePeerTest : public task_tests::PeerStateTest {
 protected:
  void SetUp() override {
    // Set before the base class's set-up, so that everything done there already runs with the
    // scratch directory.
    env.set("CORVANE_SOCKET_DIR", dir.path().string());
    PeerStateTest::SetUp();
    state->browser->add_page({"A", "S1", "https://a.test/", "", "page", std::nullopt, 1});
    // Keeps the counter ahead of the 1 that the page above was given.
    state->browser->next_tab_id = 2;
  }
  Json run(Json command) { return runtime::block_on(rt, execute_command(*state, std::move(command))); }

  corvane::testing::ScratchDir dir;
  corvane::testing::ScopedEnv env;
};

TEST_F(ClosePeerTest, ThePendingDialogGoesWithTheBrowser) {
  // The subscription has to exist before the peer sends the event, or the drain below would have
  // nothing to find.
  state->subscribe_to_browser_events();
  peer.send_text(corvane::testing::FakeCdpPeer::event(
      "Page.javascriptDialogOpening", {{"type", "confirm"}, {"message", "Sure?"}, {"url", "https://a.test/"}}, "S1"));
  // The event arrives over the connection in its own time, so the drain is repeated until the
  // dialog shows up in the state.
  ASSERT_TRUE(task_tests::eventually([&] {
    (void)runtime::block_on(rt, state->drain_cdp_events_background());
    return state->pending_dialog.has_value();
  }));

  Json closed = run({{"action", "close"}});
  ASSERT_EQ(closed["success"], true) << closed;
  EXPECT_FALSE(closed.contains("warning")) << closed;
  EXPECT_FALSE(state->pending_dialog);
  EXPECT_FALSE(state->dialog_events);
  (void)runtime::block_on(rt, state->drain_cdp_events_background());
  // Draining once more must not bring the dialog back from an event that was still queued.
  EXPECT_FALSE(state->pending_dialog);
}

TEST_F(ClosePeerTest, ACancelledCloseAnswersAtOnceAndStillTearsDown) {
  // A peer that no longer reads holds the closing handshake for its time limit.
  auto client = state->browser->client;
  peer.stall();
  state->launch_hash = 42;
  state->webmcp_enabled = true;
  state->iframe_sessions["F"] = "S-F";
  state->pending_dialog = PendingDialog{"confirm", "Sure?", "https://a.test/", std::nullopt, "S1"};

  auto answer = std::make_shared<std::optional<Json>>();
  // The state and the answer are passed as parameters instead of captures, so the coroutine frame
  // holds its own share of the answer, whatever happens to the lambda.
  auto command = [](DaemonState& state, std::shared_ptr<std::optional<Json>> answer) -> boost::asio::awaitable<void> {
    auto running = execute_command(state, Json{{"action", "close"}});
    *answer = co_await std::move(running);
  };
  runtime::TaskHandle task = runtime::spawn(rt.executor(), command(*state, answer));
  ASSERT_TRUE(task_tests::eventually([&] { return !client->is_open(); }));  // the tear-down has begun
  // Cancelling before the client had closed could stop the command ahead of any tear-down, and the
  // checks below would then not exercise a half-finished close.
  task.cancel();
  ASSERT_TRUE(task_tests::eventually([&] { return task.finished(); }));
  EXPECT_FALSE(*answer);  // abandoned where it stood

  // The command never reached its end, as the empty answer shows, so these resets must happen even
  // when the coroutine is abandoned at a suspension point.
  EXPECT_FALSE(state->browser);
  EXPECT_FALSE(state->launch_hash);
  EXPECT_FALSE(state->webmcp_enabled);
  EXPECT_TRUE(state->iframe_sessions.empty());
  EXPECT_FALSE(state->pending_dialog);
  // The lifecycle report must agree with the cleared field and not show the old hash of 42.
  EXPECT_EQ(state->lifecycle().launch_hash, std::nullopt);
}

}  // namespace
}  // namespace corvane::actions
