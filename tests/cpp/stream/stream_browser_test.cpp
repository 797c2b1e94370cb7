// The dashboard stream against a real headless Chromium: the engine runs
// commands through its dispatcher and binds its browser to the stream server
// (the binding step of every launch), the event loop runs, and dashboard
// clients connect over loopback WebSockets.

#include <stdlib.h>

#include <gtest/gtest.h>

#include "cli/src/native/actions/dispatcher.hpp"
#include "cli/src/native/stream/cdp_loop.hpp"
#include "cli/src/util/base64.hpp"
#include "tests/cpp/stream/stream_fixture.hpp"
#include "tests/support/fixture_server.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/test_chromium.hpp"

namespace corvane::stream {
namespace {

using namespace std::chrono_literals;
using testing::DashboardClient;
using testing::FixtureResponse;
using testing::TestListener;

// Loads a local page that repaints on every animation frame, so that the screencast has new frames
// to send, and watches what dashboard clients receive. The fixture puts the stream server on the
// engine state before the first navigation, then opens a listener for clients. Status, tabs,
// frames and command results come down to a client as JSON messages; input, pacing settings and
// acks go up the same connection. The page counts clicks and taps on window, where evaluate reads
// them back as proof that input arrived.
constexpr const char* kPage = R"(<!doctype html><html><body style="margin:0">
<div id="box" style="position:absolute;width:40px;height:40px;background:red"></div>
<button id="b" style="position:absolute;left:100px;top:100px;width:120px;height:60px"
        onclick="window.clicks=(window.clicks||0)+1">go</button>
<input id="f" style="position:absolute;left:100px;top:200px">
<div id="t" style="position:absolute;left:300px;top:100px;width:100px;height:100px;background:blue"
     ontouchend="window.taps=(window.taps||0)+1"></div>
<script>
let x = 0;
function step() { x = (x + 3) % 600; document.getElementById('box').style.left = x + 'px'; requestAnimationFrame(step); }
requestAnimationFrame(step);
</script></body></html>)";

class StreamBrowserTest : public ::testing::Test {
 protected:
  // The order matters: the environment is set before the state is created, and the server is on
  // the state before the navigate at the end, because the launch behind that command binds the
  // browser to the server it finds there.
  void SetUp() override {
    auto started = testing::TestChromium::start();
    ASSERT_TRUE(started) << started.error();
    chromium = std::move(*started);
    // CORVANE_CDP points the engine at the Chromium started above. The policy, confirmation and
    // domain settings are unset so that values inherited from the shell cannot change how the
    // commands answer.
    env.set("CORVANE_SOCKET_DIR", dir.path().string())
        .set("CORVANE_CDP", chromium->ws_url())
        .unset("CORVANE_ACTION_POLICY")
        .unset("CORVANE_POLICY")
        .unset("CORVANE_CONFIRM_ACTIONS")
        .unset("CORVANE_ALLOWED_DOMAINS");
    fixtures.route("/", [](const testing::FixtureRequest&) { return FixtureResponse::html(kPage); });
    fixtures.route("/other", [](const testing::FixtureRequest&) { return FixtureResponse::html("<p>other</p>"); });
    state = actions::DaemonState::create();
    state->runtime = &rt;
    // The server is given the state's own idle_activity, which is why a test can read the effect
    // of client input, or its absence, through the state.
    server = std::make_shared<StreamServer>("test", state->idle_activity, ScreencastConfig{});
    server->start_event_loop(rt.executor());
    state->stream_server = server;
    state->stream_client = server->parts().client;
    listener = std::make_unique<TestListener>(rt, server->parts());
    ASSERT_EQ(run({{"action", "navigate"}, {"url", fixtures.url("/")}})["success"], true);
  }
  // Clients lose their listener first, then the server and the engine shut down, and Chromium goes
  // last because the engine may still talk to it until then. The null checks are needed because
  // googletest runs TearDown even when an assertion ends SetUp early.
  void TearDown() override {
    listener.reset();
    if (server) runtime::block_on(rt, server->shutdown());
    if (state) runtime::block_on(rt, actions::run_internal_shutdown(*state, "py-drop-shutdown"));
    state.reset();
    chromium.reset();
  }

  Json run(Json command) { return runtime::block_on(rt, actions::execute_command(*state, std::move(command))); }
  Json evaluate(const std::string& script) {
    Json answer = run({{"action", "evaluate"}, {"script", script}});
    // EXPECT rather than ASSERT, since a fatal assertion returns without a value and cannot be
    // used in a function that has a result.
    EXPECT_EQ(answer["success"], true) << answer;
    return answer["data"]["result"];
  }
  bool screencasting() { return runtime::block_on(rt, server->is_screencasting()); }
  // Returned through a pointer so that a test can end the connection early by resetting it, as the
  // viewport test does.
  std::unique_ptr<DashboardClient> connect() {
    auto client = std::make_unique<DashboardClient>(rt);
    EXPECT_TRUE(client->connect(listener->port()));
    return client;
  }
  // Waits until the client has been sent the screencast's first frame.
  Json first_frame(DashboardClient& client) { return client.next_of("frame"); }
  // Evaluates until the page reports `expected`.
  bool page_reaches(const std::string& script, const Json& expected) {
    // Input travels through the socket, the server and the browser without an answer, so one look
    // could come too early. Up to 50 tries with 100 ms between them wait about 5 s plus the
    // evaluations' own time.
    for (int i = 0; i < 50; ++i) {
      if (evaluate(script) == expected) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  testing::ScopedEnv env;
  testing::ScratchDir dir;
  testing::FixtureServer fixtures;
  // Declared ahead of the state, server and listener, so it is destroyed after them; they use it
  // as long as they live.
  runtime::Runtime rt{{.worker_threads = 2, .blocking_threads = 2}};
  std::unique_ptr<testing::TestChromium> chromium;
  std::unique_ptr<actions::DaemonState> state;
  std::shared_ptr<StreamServer> server;
  std::unique_ptr<TestListener> listener;
};

TEST_F(StreamBrowserTest, AClientGetsStatusTabsTheStartedScreencastAndFrames) {
  auto client = connect();
  Json status = client->next();
  ASSERT_EQ(status["type"], "status") << status;
  EXPECT_EQ(status["connected"], true);
  EXPECT_EQ(status["screencasting"], false) << "before the loop has started the screencast";
  Json tabs = client->next();
  ASSERT_EQ(tabs["type"], "tabs") << tabs;
  EXPECT_EQ(tabs["tabs"][0]["url"], fixtures.url("/"));
  Json started = client->next_of("status");
  EXPECT_EQ(started["connected"], true);
  EXPECT_EQ(started["screencasting"], true);

  std::vector<Json> frames;
  for (int i = 0; i < 3; ++i) frames.push_back(client->next_of("frame"));
  // The sequence numbers must rise but may skip, so the check is greater-than and not plus one.
  for (std::size_t i = 0; i < frames.size(); ++i) {
    ASSERT_TRUE(frames[i].is_object()) << "frame " << i;
    EXPECT_EQ(frames[i]["metadata"]["deviceWidth"], 1280);
    EXPECT_EQ(frames[i]["metadata"]["deviceHeight"], 720);
    auto jpeg = util::decode_base64(frames[i]["data"].get<std::string>());
    ASSERT_TRUE(jpeg && jpeg->size() > 2);
    // FF D8 is the marker that opens a JPEG file, so this shows that the decoded data is an image
    // and not just valid base64.
    EXPECT_EQ(static_cast<unsigned char>((*jpeg)[0]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>((*jpeg)[1]), 0xD8);
    if (i) {
      EXPECT_GT(frames[i]["seq"].get<std::uint64_t>(), frames[i - 1]["seq"].get<std::uint64_t>());
    }
  }
  EXPECT_TRUE(screencasting());

  // The screencast is already running, so this client's greeting is followed by a stored frame
  // with no wait for a new paint.
  auto late = connect();
  EXPECT_EQ(late->next(2s)["type"], "status");
  EXPECT_EQ(late->next(2s)["type"], "tabs");
  Json at_once = late->next(2s);
  EXPECT_EQ(at_once["type"], "frame") << "a late client gets the latest frame at once";
}

TEST_F(StreamBrowserTest, CommandsNavigationsConsoleAndErrorsReachTheClient) {
  auto client = connect();
  // Reading up to the first frame also uses up the greeting's status and tabs messages. A tab list
  // seen after this point therefore belongs to the navigation below.
  ASSERT_TRUE(first_frame(*client).is_object());

  ASSERT_EQ(run({{"id", "n1"}, {"action", "navigate"}, {"url", fixtures.url("/other")}})["success"], true);
  Json command = client->next_of("command");
  EXPECT_EQ(command["id"], "n1");
  EXPECT_EQ(command["params"]["url"], fixtures.url("/other"));
  // The result and then the tab list follow the command; the new address
  // comes from the browser's events, so it may come before or after them.
  Json url, result, tabs;
  for (const auto deadline = std::chrono::steady_clock::now() + testing::scaled(10s);
       (url.is_null() || tabs.is_null()) && std::chrono::steady_clock::now() < deadline;) {
    // The wait is only the time left, so a silent stream cannot hold the loop past its deadline. A
    // timed-out read gives null, whose type matches none of the branches.
    Json m = client->next(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
    if (m["type"] == "url") url = m;
    if (m["type"] == "result") result = m;
    if (m["type"] == "tabs") {
      EXPECT_FALSE(result.is_null()) << "the tab list after the result";
      tabs = m;
    }
  }
  EXPECT_EQ(url["url"], fixtures.url("/other"));
  EXPECT_EQ(result["success"], true);
  EXPECT_TRUE(result["duration_ms"].is_number_unsigned());
  EXPECT_EQ(tabs["tabs"][0]["url"], fixtures.url("/other"));
  EXPECT_EQ(server->parts().tabs->value[0]["url"], fixtures.url("/other")) << "the stored tab follows";

  evaluate("console.log('hi'); 1");
  // Thrown from a timer, the error is uncaught in the page. Thrown directly, it would belong to
  // the evaluation itself. The trailing 1 gives the command a plain result.
  evaluate("setTimeout(() => { throw new Error('bad'); }, 0); 1");
  std::this_thread::sleep_for(300ms);
  evaluate("1");  // its drain comes after the error
  // Everything up to 1.5 s after the last console message or error; frames
  // keep coming and do not count.
  std::vector<Json> console, errors;
  // The end of the wait moves on with each console message or error, so a second copy that arrives
  // late is still collected and fails the size checks below.
  for (auto until = std::chrono::steady_clock::now() + 1500ms;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left <= 0ms) break;
    Json m = client->next(left);
    if (m.is_null()) break;
    if (m["type"] != "console" && m["type"] != "page_error") continue;
    (m["type"] == "console" ? console : errors).push_back(m);
    until = std::chrono::steady_clock::now() + 1500ms;
  }
  ASSERT_EQ(console.size(), 1u) << Json(console);
  EXPECT_EQ(console[0]["text"], "hi");
  EXPECT_EQ(console[0]["level"], "log");
  ASSERT_EQ(errors.size(), 1u) << Json(errors);
  EXPECT_NE(errors[0]["text"].get<std::string>().find("bad"), std::string::npos);
  EXPECT_TRUE(errors[0]["line"].is_number_integer());
}

TEST_F(StreamBrowserTest, RemoteInputReachesThePage) {
  auto client = connect();
  ASSERT_TRUE(first_frame(*client).is_object());
  // The point is the middle of the button: 100 + 120 / 2 = 160 across and 100 + 60 / 2 = 130 down.
  // A press and a release there make one click, so the page must report exactly 1.
  for (const char* phase : {"mousePressed", "mouseReleased"})
    client->send({{"type", "input_mouse"}, {"eventType", phase}, {"x", 160}, {"y", 130}, {"button", "left"},
                  {"clickCount", 1}});
  EXPECT_TRUE(page_reaches("window.clicks || 0", 1));

  // Key events go to the focused element, so without this the letter would not land in the input.
  evaluate("document.getElementById('f').focus(); 1");
  for (const char* phase : {"keyDown", "keyUp"}) {
    Json key{{"type", "input_keyboard"}, {"eventType", phase}, {"key", "a"}, {"code", "KeyA"},
             {"windowsVirtualKeyCode", 65}};
    // The text is what makes the key press insert a character; it goes with keyDown alone so that
    // the field ends up with one a.
    if (std::string(phase) == "keyDown") key["text"] = "a";
    client->send(key);
  }
  EXPECT_TRUE(page_reaches("document.getElementById('f').value", "a"));

  auto session = state->browser->active_session_id();
  ASSERT_TRUE(session);
  // Sent straight to the page's session, past the dispatcher, so that the page handles touch
  // before the touch messages come in.
  ASSERT_TRUE(runtime::block_on(rt, state->browser->client->send_command("Emulation.setTouchEmulationEnabled",
                                                                          Json{{"enabled", true}}, *session)));
  // The middle of the blue square, 300 + 50 and 100 + 50. The page counts the tap on touchend,
  // whose list of points is empty because no finger is left on the screen.
  client->send({{"type", "input_touch"}, {"eventType", "touchStart"}, {"touchPoints", {{{"x", 350}, {"y", 150}}}}});
  client->send({{"type", "input_touch"}, {"eventType", "touchEnd"}, {"touchPoints", Json::array()}});
  EXPECT_TRUE(page_reaches("window.taps || 0", 1));
}

TEST_F(StreamBrowserTest, InputBeforeABrowserIsBoundChangesNothing) {
  ASSERT_EQ(run({{"action", "close"}})["success"], true);
  auto client = connect();
  Json status = client->next_of("status");
  EXPECT_EQ(status["connected"], false);
  // Read once the client has connected and been greeted, so that a change seen later could come
  // only from the input.
  const auto before = state->idle_activity->last_activity();
  client->send({{"type", "input_mouse"}, {"eventType", "mousePressed"}, {"x", 160}, {"y", 130}});
  // Dropped input gets no reply to wait for, so the test gives the message time to arrive before
  // it compares.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(state->idle_activity->last_activity(), before);
}

// The cap and the acknowledgements set an upper bound on what is sent and
// its order; how many frames a loaded machine paints is not the point.
TEST_F(StreamBrowserTest, RateCapAndAckPacing) {
  auto client = connect();
  ASSERT_TRUE(first_frame(*client).is_object());
  client->send({{"type", "config"}, {"maxFps", 2}});
  client->collect("frame", 300ms);  // frames sent before the cap took hold
  const auto frames = client->collect("frame", 3000ms);
  EXPECT_GE(frames.size(), 1u) << "frames go on under the cap";
  // 2 a second for 3 s, one at each end of the span and one held up on its way.
  EXPECT_LE(frames.size(), 8u) << "the cap is never exceeded";

  // The cap goes back to 0, the value of a client that asks for none, so that the silences below
  // come from the ack pacing.
  client->send({{"type", "config"}, {"maxFps", 0}, {"pacing", "ack"}});
  // Frames until the stream falls quiet: the pacing waits for the ack of
  // the last one while the page goes on painting.
  std::uint64_t awaited = 0;
  int before_quiet = 0;
  // The first read may wait longer; after it, 600 ms without a frame counts as quiet. The limit of
  // 100 ends the loop if the pacing never takes hold.
  for (auto frame = client->next_of("frame"); frame.is_object() && before_quiet < 100;
       frame = client->next_of("frame", 600ms), ++before_quiet)
    awaited = frame["seq"];
  ASSERT_GT(awaited, 0u);
  ASSERT_LT(before_quiet, 100) << "nothing more until an ack";
  // The check above that awaited is not 0 keeps this unsigned subtraction from wrapping round to a
  // huge number, which would count as an ack far ahead.
  client->send({{"type", "ack"}, {"seq", awaited - 1}});
  EXPECT_TRUE(client->next_of("frame", 400ms).is_null()) << "an older ack does nothing";
  client->send({{"type", "ack"}, {"seq", awaited}});
  Json released = client->next_of("frame");
  ASSERT_TRUE(released.is_object());
  EXPECT_GT(released["seq"].get<std::uint64_t>(), awaited);
  EXPECT_TRUE(client->next_of("frame", 400ms).is_null()) << "one frame per ack";
  // If the released frame were number 50, this would acknowledge up to 100050, so frames 51
  // onwards are covered before they are sent and need no ack of their own.
  client->send({{"type", "ack"}, {"seq", released["seq"].get<std::uint64_t>() + 100000}});
  std::uint64_t last = released["seq"];
  for (int i = 0; i < 3; ++i) {
    Json following = client->next_of("frame");
    ASSERT_TRUE(following.is_object()) << "an ack far ahead lets the following frames through";
    EXPECT_GT(following["seq"].get<std::uint64_t>(), last) << "in order";
    last = following["seq"];
  }
}

TEST_F(StreamBrowserTest, TheScreencastFollowsClientsAndTheViewport) {
  auto client = connect();
  ASSERT_TRUE(first_frame(*client).is_object());
  ASSERT_EQ(run({{"action", "viewport"}, {"width", 390}, {"height", 844}})["success"], true);
  Json status = client->next_of("status");
  EXPECT_EQ(status["viewportWidth"], 390);
  EXPECT_EQ(status["viewportHeight"], 844);
  // The first frame read after the new status must already have the new size; a leftover 1280 by
  // 720 frame here would fail the test.
  Json frame = client->next_of("frame");
  ASSERT_TRUE(frame.is_object());
  EXPECT_EQ(frame["metadata"]["deviceWidth"], 390);
  EXPECT_EQ(frame["metadata"]["deviceHeight"], 844);

  client.reset();
  bool cleared = false;
  // The server notices the closed connection in its own time, so this polls for up to 100 times 20
  // ms, about 2 s.
  for (int i = 0; i < 100 && !cleared; ++i) {
    cleared = !screencasting();
    if (!cleared) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(cleared) << "the last client leaving stops the screencast";
}

TEST_F(StreamBrowserTest, ShutdownEndsEveryClient) {
  auto first = connect();
  auto second = connect();
  ASSERT_TRUE(first_frame(*first).is_object());
  // TearDown calls shutdown on the same server again, so a second call has to be harmless.
  runtime::block_on(rt, server->shutdown());
  EXPECT_TRUE(first->ended_within(5s));
  EXPECT_TRUE(second->ended_within(5s));
  EXPECT_FALSE(screencasting());
}

}  // namespace
}  // namespace corvane::stream
