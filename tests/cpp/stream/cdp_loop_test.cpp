// The stream's protocol event loop against a scripted protocol peer: what it
// sends the browser, acknowledges, publishes and announces.

#include <gtest/gtest.h>

#include "cli/src/native/cdp/client.hpp"
#include "cli/src/native/stream/cdp_loop.hpp"
#include "cli/src/runtime/runtime.hpp"
#include "tests/cpp/stream/stream_fixture.hpp"
#include "tests/support/fake_cdp_peer.hpp"
#include "tests/support/stream_feed.hpp"
#include "tests/support/time_scale.hpp"

namespace corvane::stream {
namespace {

using namespace std::chrono_literals;
using testing::DashboardClient;
using testing::FakeCdpPeer;
using testing::TestListener;

// An expected session that is absent matches nothing, not even an absent one. An empty one matches
// an event with no session or an empty one, and a named one matches only itself.
TEST(CdpLoopPieces, SessionMatching) {
  using S = std::optional<std::string>;
  struct Case {
    S expected, actual;
    bool match;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, false}, {std::nullopt, "A", false}, {"", std::nullopt, true},
      {"", "", true},                      {"", "A", false},           {"A", "A", true},
      {"A", std::nullopt, false},          {"A", "B", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(session_matches(c.expected, c.actual), c.match) << c.expected.value_or("-") << "/" << c.actual.value_or("-");
}

TEST(CdpLoopPieces, FrameTimestampAndMessage) {
  struct Case {
    const char* metadata;
    std::uint64_t ms;
  };
  // Seconds become whole milliseconds, so 2.5 gives 2500. Negative, missing and non-numeric values
  // give 0, and a value too large for the type, such as 1e30, gives the largest one instead of
  // wrapping.
  const Case cases[] = {{R"({"timestamp":2.5})", 2500}, {R"({"timestamp":0})", 0},   {R"({"timestamp":-1})", 0},
                        {R"({})", 0},                    {R"({"timestamp":"1"})", 0}, {R"({"timestamp":1e30})", UINT64_MAX}};
  for (const Case& c : cases) {
    Json metadata = Json::parse(c.metadata);
    EXPECT_EQ(frame_timestamp_ms(&metadata), c.ms) << c.metadata;
  }
  EXPECT_EQ(frame_timestamp_ms(nullptr), 0u);

  // The deviceWidth of 9 must lose to the width passed in, 1280. The offsets given are kept, with
  // 3 written as 3.0, and those missing get defaults: 1.0 for the scale, 0.0 for scrollOffsetX.
  Json metadata = Json::parse(R"({"offsetTop":3,"scrollOffsetY":1.5,"deviceWidth":9})");
  EXPECT_EQ(frame_message("QUJD", &metadata, 7, 1280, 720),
            R"({"data":"QUJD","metadata":{"deviceHeight":720,"deviceWidth":1280,"offsetTop":3.0,)"
            R"("pageScaleFactor":1.0,"scrollOffsetX":0.0,"scrollOffsetY":1.5,"timestamp":0},"seq":7,"type":"frame"})");
  // Image text that needs escaping is written as the JSON writer writes it.
  for (const std::string& data : {std::string("a\"b\\c\n"), std::string("\x01\x7f"), std::string("caf\xc3\xa9")}) {
    const std::string message = frame_message(data, nullptr, 1, 2, 3);
    EXPECT_EQ(Json::parse(message)["data"], data) << message;
    // The JSON writer's own output is the reference, so the message must agree with it in key
    // order, number form and escapes, not just parse to the same value.
    EXPECT_EQ(message, json::dump(Json{{"type", "frame"},
                                       {"seq", 1},
                                       {"data", data},
                                       {"metadata",
                                        {{"deviceWidth", 2},
                                         {"deviceHeight", 3},
                                         {"offsetTop", 0.0},
                                         {"pageScaleFactor", 1.0},
                                         {"scrollOffsetX", 0.0},
                                         {"scrollOffsetY", 0.0},
                                         {"timestamp", 0}}}}));
  }
}

TEST(CdpLoopPieces, MainFrameIdOfAFrameTree) {
  // Only a text counts as an id; a number or a missing tree gives none.
  EXPECT_EQ(main_frame_id(Json::parse(R"({"frameTree":{"frame":{"id":"F"}}})")), "F");
  EXPECT_EQ(main_frame_id(Json::parse(R"({"frameTree":{"frame":{"id":1}}})")), std::nullopt);
  EXPECT_EQ(main_frame_id(Json::parse(R"({})")), std::nullopt);
}

TEST(CdpLoopPieces, QueuedEventsKeepAllButFrames) {
  // The capacity of 4 leaves room for the three events sent below.
  runtime::Broadcast<cdp::CdpEvent> events(4);
  auto receiver = events.subscribe();
  for (const char* method : {"Runtime.consoleAPICalled", "Page.screencastFrame", "Page.frameNavigated"})
    events.send(cdp::CdpEvent{method, Json::object(), std::nullopt});
  std::deque<cdp::SharedEvent> queue;
  // What is left in the receiver goes to the queue in arrival order, and the screencast frame
  // between the other two is dropped.
  preserve_queued_non_frame_events(receiver, queue);
  ASSERT_EQ(queue.size(), 2u);
  EXPECT_EQ(queue[0]->method, "Runtime.consoleAPICalled");
  EXPECT_EQ(queue[1]->method, "Page.frameNavigated");
}

class CdpLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto connected = runtime::block_on(rt, cdp::CdpClient::connect_with_headers(rt.executor(), peer.ws_url()));
    ASSERT_TRUE(connected) << connected.error();
    client = std::move(*connected);
  }
  void TearDown() override {
    // The server goes first because its shutdown may still send a stop command through the client,
    // which therefore has to be open. One test has already shut the server down by then, so a
    // second shutdown must be harmless.
    runtime::block_on(rt, feed.server->shutdown());
    runtime::block_on(rt, client->close());
  }

  const StreamParts& parts() { return feed.server->parts(); }
  // Binds the client and session as the engine does, then one dashboard
  // client arrives; the loop starts.
  void bind(std::optional<std::string> session, std::string engine = "chrome") {
    // Client, engine and session are all in place before the loop starts, and the client count
    // comes last, since the loop sends nothing while the count is zero.
    runtime::block_on(rt, runtime::store_value(*parts().client, client));
    runtime::block_on(rt, runtime::store_value(*parts().engine, std::move(engine)));
    runtime::block_on(rt, feed.server->bind_cdp_session_and_broadcast_tabs(std::move(session), Json::array()));
    feed.server->start_event_loop(rt.executor());
    set_clients(1);
  }
  void set_clients(std::uint64_t count) {
    runtime::block_on(rt, runtime::store_value(*parts().client_count, count));
    // The count is stored before the wake, so a loop woken by it finds the new value.
    parts().wake->notify_one();
  }
  // The commands of `method` the peer has read.
  std::vector<Json> sent(std::string_view method) {
    std::vector<Json> found;
    for (const auto& text : peer.received()) {
      // With exceptions off, a text that does not parse gives a value that is not an object, and
      // the next line skips it.
      Json command = Json::parse(text, nullptr, false);
      if (command.is_object() && command.value("method", "") == method) found.push_back(command);
    }
    return found;
  }
  // The count is the total since the peer started, not since the last call, so waiting for a
  // second start means asking for 2.
  bool wait_sent(std::string_view method, std::size_t count = 1, std::chrono::milliseconds limit = 5s) {
    return testing::eventually([&] { return sent(method).size() >= count; }, limit);
  }
  // Gives the newest message of the type, or null when none arrives in time.
  Json wait_message(std::string_view type) {
    Json found = nullptr;
    testing::eventually([&] {
      auto messages = feed.of(type);
      if (!messages.empty()) found = messages.back();
      return !messages.empty();
    });
    return found;
  }
  void frame_event(const std::string& session, Json frame_number, bool with_data = true) {
    // This sessionId is the frame's number, which the acknowledgement has to echo. The protocol
    // session is the separate argument passed to the event. The timestamp of 1.0 is published as
    // 1000.
    Json params{{"sessionId", frame_number}, {"metadata", {{"timestamp", 1.0}}}};
    if (with_data) params["data"] = "QUJD";
    peer.send_text(FakeCdpPeer::event("Page.screencastFrame", params, session));
  }
  // Returns its own handle to the frame, so the caller can go on reading it after a newer one is
  // published. It is null before the first frame.
  SharedFrame latest() { return *parts().frames->borrow(); }
  bool flag() { return runtime::block_on(rt, feed.server->is_screencasting()); }

  // Declared first and so destroyed last, after the peer, the client and the feed.
  runtime::Runtime rt{{.worker_threads = 2, .blocking_threads = 1}};
  FakeCdpPeer peer;
  std::shared_ptr<cdp::CdpClient> client;
  testing::StreamFeed feed;
};

TEST_F(CdpLoopTest, NothingIsSentUntilAClientIsConnected) {
  // bind() is not used here because it would also set the client count to one.
  runtime::block_on(rt, runtime::store_value(*parts().client, client));
  feed.server->start_event_loop(rt.executor());
  parts().wake->notify_one();
  // That nothing happens cannot be waited for, so the loop gets a fixed time in which it could
  // have sent something.
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(peer.received().empty());
}

TEST_F(CdpLoopTest, ABindingStartsTheScreencastAndPublishesFramesOfItsSession) {
  bind("S1");
  ASSERT_TRUE(wait_sent("Page.startScreencast"));
  Json start = sent("Page.startScreencast")[0];
  EXPECT_EQ(start["sessionId"], "S1");
  EXPECT_EQ(start["params"], (Json{{"format", "jpeg"}, {"quality", 80}, {"maxWidth", 1280}, {"maxHeight", 720},
                                   {"everyNthFrame", 1}}));
  Json status = wait_message("status");
  EXPECT_EQ(status["connected"], true);
  EXPECT_EQ(status["screencasting"], true);
  EXPECT_TRUE(flag());

  frame_event("S2", 1);  // another session: neither acknowledged nor published
  frame_event("S1", 5, false);  // no data: acknowledged only
  frame_event("S1", 6);
  frame_event("S1", 7);
  // Four events give three acknowledgements, 5, 6 and 7. The event of S2 was sent first, so an
  // acknowledgement of it would be at the front of the list and fail the checks below.
  ASSERT_TRUE(wait_sent("Page.screencastFrameAck", 3));
  auto acks = sent("Page.screencastFrameAck");
  ASSERT_EQ(acks.size(), 3u);
  EXPECT_EQ(acks[0]["params"], (Json{{"sessionId", 5}}));
  EXPECT_EQ(acks[2]["params"], (Json{{"sessionId", 7}}));
  EXPECT_EQ(acks[2]["sessionId"], "S1");
  ASSERT_TRUE(testing::eventually(
      [&] { return latest() && latest()->message.find("\"timestamp\":1000") != std::string::npos; }));
  // One reading: frame 7 may be published right after frame 6.
  const SharedFrame shown = latest();
  Json frame = Json::parse(shown->message);
  // The sequence number inside the text must be the one kept beside it.
  EXPECT_EQ(frame["seq"], *shown->seq);
  EXPECT_EQ(frame["metadata"]["deviceWidth"], 1280);
  // The server remembers acknowledgements by session and frame number, so the ignored frame of S2
  // is not among them.
  EXPECT_TRUE(feed.server->acknowledged_frame("S1", 7));
  EXPECT_FALSE(feed.server->acknowledged_frame("S2", 1));

  set_clients(0);
  ASSERT_TRUE(wait_sent("Page.stopScreencast"));
  EXPECT_EQ(sent("Page.stopScreencast")[0]["sessionId"], "S1");
  EXPECT_FALSE(sent("Page.stopScreencast")[0].contains("params"));
  // The flag is polled, as it may change only after the peer has read the stop command.
  EXPECT_TRUE(testing::eventually([&] { return !flag(); }));
  EXPECT_TRUE(latest()) << "the latest frame stays";
}

TEST_F(CdpLoopTest, AScreencastItDidNotStartIsLeftRunning) {
  // Set before the binding, so the loop finds a screencast already running when it first looks.
  runtime::block_on(rt, feed.server->set_screencasting(true));  // as the screencast commands do
  bind("S1");
  Json status = wait_message("status");
  EXPECT_EQ(status["screencasting"], true);
  frame_event("S1", 3);
  ASSERT_TRUE(wait_sent("Page.screencastFrameAck"));
  // With no clients left, the loop would stop a screencast of its own. This one belongs to someone
  // else, so no stop is sent and the flag stays set.
  set_clients(0);
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(sent("Page.startScreencast").empty());
  EXPECT_TRUE(sent("Page.stopScreencast").empty());
  EXPECT_TRUE(flag());
}

TEST_F(CdpLoopTest, AnotherEngineStartsNoScreencastButAnnouncesNavigations) {
  bind("S1", "lightpanda");
  Json status = wait_message("status");
  EXPECT_EQ(status["screencasting"], false);
  EXPECT_EQ(status["engine"], "lightpanda");
  // The same session is bound again, this time with tabs: an active one whose address should
  // follow the main frame, and an inactive one without an address.
  runtime::block_on(rt, feed.server->bind_cdp_session_and_broadcast_tabs(
                            "S1", Json::array({{{"active", true}, {"url", "about:blank"}}, {{"active", false}}})));
  peer.send_text(FakeCdpPeer::event("Page.frameNavigated", {{"frame", {{"id", "I"}, {"parentId", "M"}, {"url", "http://i/"}}}}, "S1"));
  peer.send_text(FakeCdpPeer::event("Page.navigatedWithinDocument", {{"frameId", "M"}, {"url", "http://x/#a"}}, "S1"));
  // An empty parentId counts as no parent, which makes M the main frame.
  peer.send_text(FakeCdpPeer::event("Page.frameNavigated", {{"frame", {{"id", "M"}, {"parentId", ""}, {"url", "http://m/"}}}}, "S1"));
  // This event was sent last, so once its message is here, any message for the earlier two would
  // be here as well.
  Json url = wait_message("url");
  EXPECT_EQ(url["url"], "http://m/");
  EXPECT_EQ(feed.of("url").size(), 1u) << "the iframe and the in-document move are not announced";
  // The stored tab list is updated too: the active tab moves from about:blank to the new address
  // and the other is left alone.
  EXPECT_EQ(parts().tabs->value[0]["url"], "http://m/");
  EXPECT_FALSE(parts().tabs->value[1].contains("url"));
  EXPECT_TRUE(sent("Page.startScreencast").empty());
}

TEST_F(CdpLoopTest, InDocumentNavigationsAreHeldUntilTheMainFrameIsKnown) {
  // Shared because the handler is kept by the peer, a fixture member that outlives this function's
  // locals.
  auto asked = std::make_shared<std::atomic<int>>(0);
  // Installed before the binding, so that the very first lookup already meets this handler.
  peer.on_command([asked](const Json& command, const std::string&) {
    if (command.value("method", "") != "Page.getFrameTree") return std::vector<std::string>{FakeCdpPeer::reply(command["id"])};
    // No frames means no reply at all, which leaves the lookup waiting until its time limit.
    if (++*asked == 1) return std::vector<std::string>{};  // the first lookup runs out of time
    return std::vector<std::string>{FakeCdpPeer::reply(command["id"], {{"frameTree", {{"frame", {{"id", "M"}}}}}})};
  });
  bind("S1");
  ASSERT_TRUE(wait_sent("Page.getFrameTree"));
  for (const char* url : {"http://x/#1", "http://x/#2"})
    peer.send_text(FakeCdpPeer::event("Page.navigatedWithinDocument", {{"frameId", "M"}, {"url", url}}, "S1"));
  // Frame O is held like the others, but is dropped once the second lookup names M as the main
  // frame.
  peer.send_text(FakeCdpPeer::event("Page.navigatedWithinDocument", {{"frameId", "O"}, {"url", "http://o/"}}, "S1"));
  // This pause must stay shorter than the lookup's time limit, or the second lookup could already
  // have released the held moves.
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(feed.of("url").empty()) << "held while the main frame is unknown";
  ASSERT_TRUE(wait_sent("Page.getFrameTree", 2));
  testing::eventually([&] { return feed.of("url").size() >= 2; });
  auto urls = feed.of("url");
  // Exactly two, in the order they were sent: holding them neither merges nor reorders them.
  ASSERT_EQ(urls.size(), 2u);
  EXPECT_EQ(urls[0]["url"], "http://x/#1");
  EXPECT_EQ(urls[1]["url"], "http://x/#2");
}

TEST_F(CdpLoopTest, ConsoleAndErrorsAreForwardedWhileBound) {
  // Bound without a session, the loop still forwards console and error events, here from session
  // X.
  bind(std::nullopt);
  ASSERT_TRUE(wait_message("status").is_object());
  EXPECT_TRUE(parts().coverage->forwarding());
  // With no arguments the line's text is empty.
  peer.send_text(FakeCdpPeer::event("Runtime.consoleAPICalled", {{"type", "log"}, {"args", Json::array()}}, "X"));
  // Without a type the level falls back to log.
  peer.send_text(FakeCdpPeer::event("Runtime.consoleAPICalled",
                                    {{"args", Json::array({{{"type", "string"}, {"value", "hi"}}})}}, "X"));
  peer.send_text(FakeCdpPeer::event("Runtime.exceptionThrown", Json::object(), "X"));
  // The exception was sent after both console events, so its message shows that they have been
  // handled.
  Json error = wait_message("page_error");
  EXPECT_EQ(error["text"], "Unknown error");
  EXPECT_TRUE(error["line"].is_null());
  auto console = feed.of("console");
  ASSERT_EQ(console.size(), 1u) << "an empty line is not sent";
  EXPECT_EQ(console[0]["text"], "hi");
  EXPECT_EQ(console[0]["level"], "log");
  // Without a session, frames are ignored.
  frame_event("X", 1);
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(sent("Page.screencastFrameAck").empty());
}

TEST_F(CdpLoopTest, AViewportChangeRebindsAtTheNewSize) {
  bind("S1");
  ASSERT_TRUE(wait_sent("Page.startScreencast"));
  runtime::block_on(rt, feed.server->set_viewport(390, 844));
  ASSERT_TRUE(wait_sent("Page.startScreencast", 2));
  // One stop for two starts: the running screencast is ended before the one at the new size
  // begins.
  EXPECT_EQ(sent("Page.stopScreencast").size(), 1u);
  Json second = sent("Page.startScreencast")[1];
  EXPECT_EQ(second["params"]["maxWidth"], 390);
  EXPECT_EQ(second["params"]["maxHeight"], 844);
  testing::eventually([&] { return feed.of("status").size() >= 2; });
  EXPECT_EQ(feed.of("status").back()["viewportWidth"], 390);
}

TEST_F(CdpLoopTest, ShutdownWhileBoundStopsTheScreencast) {
  bind("S1");
  ASSERT_TRUE(wait_sent("Page.startScreencast"));
  runtime::block_on(rt, feed.server->shutdown());
  // Checked without waiting, so shutdown may return only after the stop has reached the peer and
  // the flag is down.
  EXPECT_EQ(sent("Page.stopScreencast").size(), 1u);
  EXPECT_FALSE(flag());
}

TEST_F(CdpLoopTest, AClientThatStopsReadingHoldsUpNeitherAcknowledgementsNorOtherClients) {
  // bind() is not used, since the clients here are real connections made through the listener.
  runtime::block_on(rt, runtime::store_value(*parts().client, client));
  runtime::block_on(rt, feed.server->bind_cdp_session_and_broadcast_tabs("S1", Json::array()));
  feed.server->start_event_loop(rt.executor());
  TestListener listener(rt, parts());
  testing::SilentClient silent(listener.port());
  ASSERT_TRUE(silent.upgraded());
  DashboardClient reading(rt);
  ASSERT_TRUE(reading.connect(listener.port()));
  ASSERT_TRUE(wait_sent("Page.startScreencast"));

  // 12 MiB of frames, three times what the silent client's socket buffers
  // hold (4 MiB at most), so its writer is soon held in a write that never
  // completes.
  constexpr int kFrames = 48;
  const std::string image(256 * 1024, 'A');
  for (int n = 1; n <= kFrames; ++n)
    peer.send_text(FakeCdpPeer::event("Page.screencastFrame",
                                      {{"sessionId", n}, {"data", image}, {"metadata", {{"timestamp", n}}}}, "S1"));
  EXPECT_TRUE(wait_sent("Page.screencastFrameAck", kFrames, 20s)) << "every frame acknowledged as it arrives";
  bool newest = false;
  // Frames may be skipped on the way, so the loop reads until it sees the last one, whose
  // timestamp of 48 seconds is published as 48000. A timeout gives something other than an object
  // and ends the loop with newest still false.
  while (!newest) {
    Json frame = reading.next_of("frame", 20s);
    if (!frame.is_object()) break;
    newest = frame["metadata"]["timestamp"] == kFrames * 1000;
  }
  EXPECT_TRUE(newest) << "the reading client gets the newest frame";
  // Commands are not frames, so this checks that the blocked writer does not hold up the other
  // kind of message either.
  feed.server->broadcast_command("navigate", "1", Json::object());
  EXPECT_EQ(reading.next_of("command")["action"], "navigate") << "the feed reaches the reading client too";
}

}  // namespace
}  // namespace corvane::stream
