// The recording commands on a real Chromium with a dashboard that records
// what it is told: the indicator follows starts, failed starts and stops,
// and a start refused by the page leaves the recorder ready to start again.

#include <filesystem>
#include <vector>

#include <gtest/gtest.h>

#include "cli/src/native/actions/recording/recording_commands.hpp"
#include "tests/support/browser_state.hpp"
#include "tests/support/stream_feed.hpp"

namespace corvane {
namespace {

using actions::Json;

// The recording flag of every status the dashboard was sent.
std::vector<bool> told(testing::StreamFeed& dashboard) {
  // Repeats are kept, so a test can check how often a status was sent as well as what it said.
  std::vector<bool> flags;
  for (const Json& status : dashboard.of("status")) flags.push_back(status["recording"].get<bool>());
  return flags;
}

// Each test gets an attached browser with a page. The dashboard's server is put into the shared
// state, so the statuses that the command handlers send can be read back through told().
class RecordingTaskTest : public testing::BrowserStateTest {
 protected:
  void SetUp() override {
    // A fatal assertion inside attach only leaves attach itself; the macro makes SetUp stop too,
    // before it uses the state.
    ASSERT_NO_FATAL_FAILURE(attach({.chromium = {}, .ensure_page = true}));
    state->stream_server = dashboard.server;
  }

  // Blocks the test thread until the handler is done. Any action other than recording_start goes
  // to the stop handler, so a mistyped name stops the recording.
  Result<Json> command(Json c) {
    const std::string action = c["action"];
    if (action == "recording_start") return runtime::block_on(rt, actions::handle_recording_start(*state, c));
    return runtime::block_on(rt, actions::handle_recording_stop(*state, c));
  }

  // Runs the script in the active page, where a value set on window stays for later calls. A
  // failed assertion here leaves just this helper, and the calling test carries on.
  void evaluate(const std::string& script) {
    auto session = state->browser->active_session_id();
    ASSERT_TRUE(session);
    Json params{{"expression", script}};
    ASSERT_TRUE(runtime::block_on(rt, state->browser->client->send_command("Runtime.evaluate", params, *session)));
  }

  testing::StreamFeed dashboard;
  // Built from the base class's directory, which exists before this member is initialised.
  std::string video = (dir.path() / "r.webm").string();
};

TEST_F(RecordingTaskTest, AFailedStartSwitchesTheIndicatorOffAndCanBeRetried) {
  // The getters look at bad on each read, so setting it to false later brings back a usable size
  // without defining the property again. The bad values are a zero and a number given as text.
  const char* overrides[] = {
      "window.bad = true; Object.defineProperty(window, 'innerWidth', {get: () => bad ? 0 : 800})",
      "window.bad = true; Object.defineProperty(window, 'innerHeight', {get: () => bad ? '600' : 600})",
  };
  for (const char* override : overrides) {
    evaluate(override);
    // Starts the count afresh, so the exact lists below cover this pass alone.
    dashboard.clear();
    auto refused = command({{"action", "recording_start"}, {"path", video}});
    ASSERT_FALSE(refused) << override;
    EXPECT_EQ(refused.error(), "Initial recording viewport returned invalid dimensions");
    EXPECT_FALSE(state->recording.active);
    // Exactly one status, and it is off: the indicator was not switched on first and then back
    // off.
    EXPECT_EQ(told(dashboard), std::vector<bool>{false});
    evaluate("window.bad = false");

    auto started = command({{"action", "recording_start"}, {"path", video}});
    ASSERT_TRUE(started) << started.error();
    auto stopped = command({{"action", "recording_stop"}});
    ASSERT_TRUE(stopped) << stopped.error();
    EXPECT_GE((*stopped)["capturedFrames"].get<int>(), 1);
    EXPECT_GE((*stopped)["frames"].get<int>(), 1);
    // The list still holds the refused start's false, followed by true from the good start and
    // false from the stop.
    EXPECT_EQ(told(dashboard), (std::vector<bool>{false, true, false}));
    EXPECT_TRUE(std::filesystem::exists(video));
  }
  // A stop with nothing running still tells the dashboard.
  EXPECT_EQ(command({{"action", "recording_stop"}}).error(), "No recording in progress");
  EXPECT_EQ(told(dashboard).back(), false);
}

TEST_F(RecordingTaskTest, AStopWithoutTaskEmptiesTheAttachmentAndTheSamples) {
  // Sets by hand what a recording would leave behind, with no task started, so the stop has to
  // clean up without one.
  state->capture_session->session = recording::CaptureSession{"T", "S"};
  state->cursor_history->history.enabled = true;
  state->cursor_history->history.record(1, 2, 0);
  EXPECT_TRUE(runtime::block_on(rt, state->stop_recording_task()));
  EXPECT_FALSE(state->capture_session->session);
  EXPECT_FALSE(state->cursor_history->history.enabled);
  EXPECT_TRUE(state->cursor_history->history.samples.empty());
}

}  // namespace
}  // namespace corvane
