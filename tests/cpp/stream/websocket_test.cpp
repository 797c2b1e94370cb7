// The dashboard client protocol: its message readers, the handshake's origin
// check, and frame delivery under the rate cap and pacing, with frames put
// into the latest-frame channel by hand.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "cli/src/native/stream/websocket.hpp"
#include "tests/cpp/stream/stream_fixture.hpp"
#include "tests/support/stream_feed.hpp"

namespace corvane::stream {
namespace {

using namespace std::chrono_literals;
using testing::DashboardClient;
using testing::TestListener;

// A message with no usable value yields no config at all. If one value is usable, the other field
// keeps its current setting: maxFps 0 with pacing "nope" gives a cap of 0 and still ack. Rates
// above 120 are cut to 120, and 30.0 is refused because it is not written as an integer.
TEST(ClientMessages, ConfigChangesOnlyWithUsableValues) {
  struct Case {
    const char* message;
    std::optional<ClientConfig> want;
  };
  const ClientConfig start{10, Pacing::ack};
  const Case cases[] = {
      {R"({"maxFps":500})", ClientConfig{120, Pacing::ack}},
      {R"({"maxFps":30,"pacing":"push"})", ClientConfig{30, Pacing::push}},
      {R"({"maxFps":0,"pacing":"nope"})", ClientConfig{0, Pacing::ack}},
      {R"({"maxFps":30.0})", std::nullopt},
      {R"({"maxFps":-5})", std::nullopt},
      {R"({"maxFps":"30"})", std::nullopt},
      {R"({"pacing":"ACK"})", std::nullopt},
      {R"({})", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(apply_config(start, Json::parse(c.message)), c.want) << c.message;
}

// The whole unsigned 64-bit range is accepted, up to 2^64 - 1. Negative, fractional, quoted or
// missing numbers give no value instead of a rounded one.
TEST(ClientMessages, AckSequenceNumbers) {
  EXPECT_EQ(parse_ack_seq(Json::parse(R"({"seq":7})")), 7u);
  EXPECT_EQ(parse_ack_seq(Json::parse(R"({"seq":18446744073709551615})")), 18446744073709551615u);
  for (const char* bad : {R"({"seq":-1})", R"({"seq":1.5})", R"({"seq":"1"})", R"({})"})
    EXPECT_EQ(parse_ack_seq(Json::parse(bad)), std::nullopt) << bad;
}

// Comparing the dumped text also pins the kind of each number: x given as 10 comes out as 10.0,
// while modifiers stays an integer. Absent fields take their defaults, and so do integer fields
// with unusable values: clickCount 1.5 and modifiers 2^63, one past the signed 64-bit range, both
// become 0.
TEST(ClientMessages, InputEventParameters) {
  EXPECT_EQ(json::dump(mouse_params(Json::parse(R"({"x":10,"y":20.5})"))),
            R"({"button":"none","clickCount":0,"deltaX":0.0,"deltaY":0.0,"modifiers":0,"type":"mouseMoved",)"
            R"("x":10.0,"y":20.5})");
  EXPECT_EQ(json::dump(mouse_params(Json::parse(
                R"({"eventType":"mousePressed","button":"left","clickCount":1.5,"modifiers":9223372036854775808})"))),
            R"({"button":"left","clickCount":0,"deltaX":0.0,"deltaY":0.0,"modifiers":0,"type":"mousePressed",)"
            R"("x":0.0,"y":0.0})");
  EXPECT_EQ(json::dump(keyboard_params(Json::parse(R"({"key":"a"})"))),
            R"({"key":"a","modifiers":0,"type":"keyDown","windowsVirtualKeyCode":0})");
  // The code field is dropped here because 5 is not a string, while an empty text is kept, unlike
  // the absent one above.
  EXPECT_EQ(json::dump(keyboard_params(Json::parse(
                R"({"eventType":"char","text":"","code":5,"windowsVirtualKeyCode":65,"modifiers":2})"))),
            R"({"modifiers":2,"text":"","type":"char","windowsVirtualKeyCode":65})");
  EXPECT_EQ(json::dump(touch_params(Json::parse(R"({})"))), R"({"modifiers":0,"touchPoints":[],"type":"touchStart"})");
  // Touch points are passed on as they came, even when they are not an array.
  EXPECT_EQ(touch_params(Json::parse(R"({"touchPoints":{"x":1}})"))["touchPoints"], (Json{{"x", 1}}));
}

// The next send time counts from the last send, not from now. With no earlier send it is now; a
// cap of 0 adds no interval, so the result is already past and the frame is due at once. Otherwise
// the interval is one second divided by the cap, cut to whole microseconds: 1,000,000 / 30 gives
// 33,333.
TEST(ClientMessages, DeadlineFollowsTheCap) {
  const SteadyTime now = std::chrono::steady_clock::now();
  const SteadyTime last = now - 5ms;
  EXPECT_EQ(deadline_from(std::nullopt, 30, now), now);
  EXPECT_EQ(deadline_from(last, 0, now), last);
  EXPECT_EQ(deadline_from(last, 1, now), last + 1s);
  EXPECT_EQ(deadline_from(last, 30, now), last + std::chrono::microseconds(33'333));
  EXPECT_EQ(deadline_from(last, 120, now), last + std::chrono::microseconds(8'333));
}

TEST(ClientMessages, OriginsThatPassTheHandshake) {
  struct Case {
    std::optional<std::string_view> header;
    bool passes;
  };
  // The explicit length of 22 takes in the zero byte after the 21 characters of the address; built
  // from the bare literal, the view would stop before it.
  const Case cases[] = {
      {std::nullopt, true},
      {"http://localhost:3000", true},
      {"http://localhost:3001", false},
      {"file:///x.html", false},
      {"http://evil.example", false},
      {"http://local\x80host:3000", false},  // not plain ASCII: refused, not taken for no origin
      {std::string_view("http://localhost:3000\0", 22), false},
      {"\thttp://localhost:3000", true},  // a tab is plain text, and the URL reader strips it
  };
  for (const Case& c : cases) EXPECT_EQ(origin_passes(c.header, 3000), c.passes) << c.header.value_or("(none)");
}

// The server's state comes from the feed, while a listener and real WebSocket clients, created by
// each test, run on the same runtime. The runtime is declared first and so destroyed last, after
// the feed; listeners and clients are locals of the test body and are gone before either.
class ClientDeliveryTest : public ::testing::Test {
 protected:
  const StreamParts& parts() { return feed.server->parts(); }
  // Numbers start at 1. The number goes into both the frame record and its JSON text, so a test
  // can compare what the client received with what was published. The counter has no lock, so only
  // one thread may publish at a time.
  std::uint64_t publish() {
    const std::uint64_t seq = ++seq_;
    parts().frames->send(std::make_shared<const StreamFrame>(
        StreamFrame{seq, json::dump(Json{{"type", "frame"}, {"seq", seq}, {"data", "x"}})}));
    return seq;
  }
  std::uint64_t clients() { return runtime::block_on(rt, runtime::read_value(*parts().client_count)); }

  runtime::Runtime rt{{.worker_threads = 2, .blocking_threads = 1}};
  testing::StreamFeed feed;
  std::uint64_t seq_ = 0;
};

TEST_F(ClientDeliveryTest, OnConnectStatusThenLatestFrameThenFeedAndFrames) {
  TestListener listener(rt, parts());
  // Two frames before anyone connects: the channel keeps only the latest, so the client must be
  // given number 2 and never number 1.
  publish();
  const std::uint64_t latest = publish();
  DashboardClient client(rt);
  ASSERT_TRUE(client.connect(listener.port()));
  Json status = client.next();
  EXPECT_EQ(status["type"], "status");
  EXPECT_EQ(status["connected"], false);
  EXPECT_EQ(status["viewportWidth"], 1280);
  Json frame = client.next();
  EXPECT_EQ(frame["seq"], latest) << "no tabs message for an empty tab list, then the newest frame";
  EXPECT_EQ(clients(), 1u);

  // Broadcast messages and frames travel through separate channels, so each is received before the
  // next is sent; otherwise their order would not be certain.
  feed.server->broadcast_command("navigate", "1", Json::object());
  EXPECT_EQ(client.next()["type"], "command");
  const std::uint64_t pushed = publish();
  EXPECT_EQ(client.next()["seq"], pushed);
}

TEST_F(ClientDeliveryTest, TabsAreSentOnConnectWhenThereAreAny) {
  // This broadcast happens before the client exists, so the tabs it receives must come from the
  // stored list.
  runtime::block_on(rt, feed.server->bind_cdp_session_and_broadcast_tabs("S", Json::array({{{"tabId", "t1"}}})));
  TestListener listener(rt, parts());
  DashboardClient client(rt);
  ASSERT_TRUE(client.connect(listener.port()));
  EXPECT_EQ(client.next()["type"], "status");
  Json tabs = client.next();
  EXPECT_EQ(tabs["type"], "tabs");
  EXPECT_EQ(tabs["tabs"][0]["tabId"], "t1");
}

TEST_F(ClientDeliveryTest, AckPacingHoldsFramesUntilAcknowledged) {
  // A cap of 0 sets no interval, which leaves acknowledgements as the only thing that can hold a
  // frame back.
  TestListener listener(rt, parts(), ClientConfig{0, Pacing::ack});
  DashboardClient client(rt);
  ASSERT_TRUE(client.connect(listener.port()));
  ASSERT_EQ(client.next()["type"], "status");
  const std::uint64_t first = publish();
  EXPECT_EQ(client.next()["seq"], first);
  // The trace from here: frame 1 was sent and is unacknowledged, so 2 is held. An ack of 0 changes
  // nothing, 3 then replaces 2, and the ack of 1 releases 3.
  publish();
  EXPECT_TRUE(client.next(300ms).is_null()) << "awaiting the ack";
  client.send({{"type", "ack"}, {"seq", first - 1}});
  EXPECT_TRUE(client.next(300ms).is_null()) << "a smaller ack does nothing";
  const std::uint64_t newest = publish();
  client.send({{"type", "ack"}, {"seq", first}});
  EXPECT_EQ(client.next()["seq"], newest) << "the newest frame, the one between skipped";

  // Frame 3 was the newest, so this acknowledges 103, which already covers the next three frames,
  // 4 to 6.
  client.send({{"type", "ack"}, {"seq", newest + 100}});
  for (int i = 0; i < 3; ++i) {
    const std::uint64_t seq = publish();
    EXPECT_EQ(client.next()["seq"], seq) << "an ack far ahead lets the following frames through";
  }
  client.send({{"type", "config"}, {"pacing", "push"}});
  for (int i = 0; i < 2; ++i) {
    std::this_thread::sleep_for(20ms);
    const std::uint64_t seq = publish();
    EXPECT_EQ(client.next()["seq"], seq);
  }
}

TEST_F(ClientDeliveryTest, ACapSendsTheNewestFrameAtItsRate) {
  // Push pacing needs no acks, so the cap alone limits delivery: at most one frame per 100 ms,
  // while the publisher makes one about every 10 ms.
  TestListener listener(rt, parts(), ClientConfig{10, Pacing::push});
  DashboardClient client(rt);
  ASSERT_TRUE(client.connect(listener.port()));
  ASSERT_EQ(client.next()["type"], "status");
  std::atomic<bool> done{false};
  std::thread publisher([&] {
    while (!done) {
      publish();
      std::this_thread::sleep_for(10ms);
    }
  });
  auto frames = client.collect("frame", 1000ms);
  // The publisher is stopped and joined before any assertion. A fatal one returns from the test,
  // and destroying a thread that is still joinable would terminate the program.
  done = true;
  publisher.join();
  // The cap bounds what is sent, not what a loaded machine manages to send.
  ASSERT_GE(frames.size(), 2u) << "frames go on under the cap";
  EXPECT_LE(frames.size(), 12u) << "at most 10 a second, and one at each end of the span";
  for (std::size_t i = 1; i < frames.size(); ++i)
    EXPECT_GT(frames[i]["seq"].get<std::uint64_t>(), frames[i - 1]["seq"].get<std::uint64_t>()) << "in order";
  // Without skipping, n frames in a row would span only n - 1 numbers, so a span above n proves
  // gaps.
  const std::uint64_t spanned = frames.back()["seq"].get<std::uint64_t>() - frames.front()["seq"].get<std::uint64_t>();
  EXPECT_GT(spanned, frames.size()) << "frames in between are skipped";
}

TEST_F(ClientDeliveryTest, InputBeforeABrowserIsBoundIsDropped) {
  TestListener listener(rt, parts());
  DashboardClient client(rt);
  ASSERT_TRUE(client.connect(listener.port()));
  ASSERT_EQ(client.next()["type"], "status");
  // Read after the status has arrived, so connecting is over and only the two messages below fall
  // between the readings.
  const auto before = parts().idle->last_activity();
  client.send({{"type", "input_mouse"}, {"x", 1}, {"y", 2}});
  client.send({{"type", "bogus"}});
  // A dropped message has no reply to wait for, so the test gives the server a fixed time to
  // handle both.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(parts().idle->last_activity(), before);
}

TEST_F(ClientDeliveryTest, LeavingAndShutdownEndClients) {
  TestListener listener(rt, parts());
  {
    // Leaving the scope destroys the client, which shuts its TCP socket down without a WebSocket
    // close frame.
    DashboardClient leaving(rt);
    ASSERT_TRUE(leaving.connect(listener.port()));
    ASSERT_EQ(leaving.next()["type"], "status");
    EXPECT_EQ(clients(), 1u);
  }
  // The server notices the departure in its own time, so the count is polled for about a second.
  for (int i = 0; i < 100 && clients() != 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(clients(), 0u) << "a client that closes is counted out";

  DashboardClient staying(rt);
  ASSERT_TRUE(staying.connect(listener.port()));
  ASSERT_EQ(staying.next()["type"], "status");
  runtime::block_on(rt, feed.server->shutdown());
  // This wait has to come first: the reader records the close frame in the same step in which it
  // marks the connection ended.
  EXPECT_TRUE(staying.ended_within(5s));
  EXPECT_TRUE(staying.got_close_frame());
}

// Uses hand-written requests so that the raw status line and body of a refusal can be checked. The
// allowed origins are built from the listener's port, which the system picks anew for each run.
TEST_F(ClientDeliveryTest, TheHandshakeChecksTheOrigin) {
  TestListener listener(rt, parts());
  struct Case {
    std::string origin_line;
    bool accepted;
  };
  const Case cases[] = {
      {"", true},
      {fmt::format("Origin: http://localhost:{}", listener.port()), true},
      {fmt::format("Origin: http://127.0.0.1:{}", listener.port()), true},
      {"Origin: http://localhost:3000", false},  // a page of another loopback port
      {"Origin: file:///x.html", false},
      {"Origin: null", false},
      {"Origin: http://evil.example", false},
      {"Origin: http://local\x80host", false},
  };
  for (const Case& c : cases) {
    const std::string answer = testing::upgrade_answer(listener.port(), c.origin_line);
    if (c.accepted) {
      EXPECT_TRUE(answer.starts_with("HTTP/1.1 101")) << c.origin_line << "\n" << answer;
    } else {
      EXPECT_TRUE(answer.starts_with("HTTP/1.1 403")) << c.origin_line << "\n" << answer;
      EXPECT_TRUE(answer.ends_with("\r\n\r\nOrigin not allowed")) << answer;
    }
  }
  // The three accepted upgrades were counted, and their sockets closed when upgrade_answer
  // returned, so the count may need a moment to fall back to 0.
  for (int i = 0; i < 100 && clients() != 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(clients(), 0u) << "refused upgrades are never counted";
}

}  // namespace
}  // namespace corvane::stream
