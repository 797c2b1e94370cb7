// The stream server's record: what its operations store, clear, wake and send.

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include "cli/src/native/stream/stream_server.hpp"
#include "cli/src/runtime/runtime.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/stream_feed.hpp"

namespace corvane::stream {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Each test gets its own single-worker runtime and its own feed, and calls the server's operations
// directly, without opening a connection. The effects are checked on two sides: the shared parts
// hold what was stored (latest frame, session, tabs, engine, pending wake-up), and the feed holds
// the messages that were sent.
class StreamServerTest : public ::testing::Test {
 protected:
  // Blocks the test thread until the operation has finished on the runtime, so whatever it stored
  // or sent is in place before the next assertion. There is no time limit: an operation that never
  // completes hangs the test.
  template <class T>
  T run(asio::awaitable<T> task) {
    return runtime::block_on(rt, std::move(task));
  }
  // The wake-up notifier holds a notification (it is consumed).
  bool woken() {
    // The notifier is passed by value, so the coroutine's own frame keeps it alive while it waits.
    auto wait = [](std::shared_ptr<runtime::Notifier> wake) -> asio::awaitable<bool> {
      using namespace asio::experimental::awaitable_operators;
      asio::steady_timer timer(co_await asio::this_coro::executor, 50ms);
      auto notified = wake->notified();
      auto timing = timer.async_wait(asio::as_tuple(asio::use_awaitable));
      // The first of the two waits to complete cancels the other. Index 0 is the notification and
      // index 1 the timer, so a false result costs the full 50 ms.
      auto raced = co_await (std::move(notified) || std::move(timing));
      co_return raced.index() == 0;
    };
    return run(wait(parts().wake));
  }
  const StreamParts& parts() { return feed.server->parts(); }
  void store_frame() { parts().frames->send(std::make_shared<const StreamFrame>(StreamFrame{1, "{}"})); }
  // The channel holds shared pointers, and a null one stands for no frame.
  bool has_frame() { return *parts().frames->borrow() != nullptr; }

  runtime::Runtime rt{{.worker_threads = 1, .blocking_threads = 1}};
  testing::StreamFeed feed;
};

TEST_F(StreamServerTest, ANewViewportClearsTheFrameAndWakesTheLoopOnce) {
  store_frame();
  run(feed.server->set_viewport(1280, 720));
  EXPECT_TRUE(has_frame()) << "the size it already has changes nothing";
  EXPECT_FALSE(woken());

  // Only the height differs, which is enough to count as a new size.
  run(feed.server->set_viewport(1280, 800));
  EXPECT_EQ(run(feed.server->viewport()), (std::pair<std::uint32_t, std::uint32_t>{1280, 800}));
  EXPECT_FALSE(has_frame());
  EXPECT_TRUE(woken());
  EXPECT_FALSE(woken()) << "one notification only";
  // A size change is stored and wakes the loop, but sends no message.
  EXPECT_TRUE(feed.messages().empty());
}

TEST_F(StreamServerTest, BindingAnotherSessionClearsTheFrameAndEveryBindingSendsTabs) {
  // The innermost braces are key/value pairs and the next level makes them an object, so this is
  // an array of one tab.
  const Json tabs = Json::array({{{"tabId", "t1"}, {"active", true}}});
  run(feed.server->bind_cdp_session_and_broadcast_tabs("S1", tabs));
  // Asking here also uses up the first binding's notification, so the check after the second
  // binding can only see its own.
  EXPECT_TRUE(woken());
  store_frame();
  run(feed.server->bind_cdp_session_and_broadcast_tabs("S1", tabs));
  EXPECT_TRUE(has_frame()) << "the same session keeps the frame";
  EXPECT_TRUE(woken());
  // Unbinding counts as a change from S1, so the frame goes and the empty tab list is both stored
  // and sent.
  run(feed.server->bind_cdp_session_and_broadcast_tabs(std::nullopt, Json::array()));
  EXPECT_FALSE(has_frame());
  EXPECT_EQ(parts().session->value, std::nullopt);
  EXPECT_EQ(parts().tabs->value, Json::array());
  auto sent = feed.of("tabs");
  // Fatal on purpose: the indexing below needs all three messages, one for each binding.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0]["tabs"], tabs);
  EXPECT_EQ(sent[2]["tabs"], Json::array());
  EXPECT_TRUE(sent[0]["timestamp"].is_number_unsigned());
}

// The messages are checked by position, in the order of the calls: 0 is the status sent by
// set_recording, 1 and 2 are console lines, 3 and 4 page errors, 5 the command and 6 its result.
TEST_F(StreamServerTest, MessagesAreCompactWithSortedKeys) {
  run(feed.server->set_recording(true, "chrome"));
  feed.server->broadcast_console("log", "a", Json::array());
  feed.server->broadcast_console("warn", "b", Json::array({{{"type", "string"}, {"value", "b"}}}));
  feed.server->broadcast_page_error("boom", std::nullopt, std::nullopt);
  feed.server->broadcast_page_error("at", 3, 7);
  feed.server->broadcast_command("navigate", "c1", Json{{"url", "u"}});
  feed.server->broadcast_result("c1", "navigate", false, nullptr, 12);

  const auto& all = feed.messages();
  ASSERT_EQ(all.size(), 7u);
  EXPECT_EQ(json::dump(all[0]),
            R"({"connected":false,"engine":"chrome","recording":true,"screencasting":false,"type":"status",)"
            R"("viewportHeight":720,"viewportWidth":1280})");
  // An empty argument list drops the key altogether, whereas a missing line or column below is
  // sent as an explicit null.
  EXPECT_FALSE(all[1].contains("args"));
  EXPECT_EQ(all[2]["args"].size(), 1u);
  EXPECT_TRUE(all[3]["line"].is_null());
  EXPECT_TRUE(all[3]["column"].is_null());
  EXPECT_EQ(all[4]["line"], 3);
  EXPECT_EQ(all[5]["params"], (Json{{"url", "u"}}));
  EXPECT_EQ(all[6]["duration_ms"], 12);
  EXPECT_TRUE(all[6]["data"].is_null());
  EXPECT_EQ(all[6]["success"], false);
  EXPECT_FALSE(all[6].contains("error"));
}

TEST_F(StreamServerTest, StatusStoresTheEngineName) {
  run(feed.server->broadcast_status(true, true, 390, 844, "lightpanda"));
  EXPECT_EQ(parts().engine->value, "lightpanda");
  EXPECT_EQ(feed.of("status").at(0)["viewportWidth"], 390);
}

// Nothing subscribes to this server until the command has been sent. The late receiver finds its
// queue empty, because the feed does not replay earlier messages.
TEST_F(StreamServerTest, MessagesWithoutClientsAreLost) {
  StreamServer server("s", std::make_shared<IdleActivity>(), ScreencastConfig{});
  server.broadcast_command("a", "1", Json::object());
  auto late = server.parts().feed->subscribe();
  EXPECT_TRUE(late.try_receive().error().empty());
}

TEST_F(StreamServerTest, ASecondShutdownReturnsAtOnce) {
  StreamServer server("s", std::make_shared<IdleActivity>(), ScreencastConfig{});
  server.start_event_loop(rt.executor());
  run(server.shutdown());
  EXPECT_TRUE(*server.parts().shutdown->borrow());
  // Returning is the whole check, since run would block forever if the second call waited for
  // something.
  run(server.shutdown());
}

TEST(OriginPolicy, NoOriginOrThePortsOwnOnly) {
  struct Case {
    std::optional<std::string_view> origin;
    bool allowed;
  };
  const Case cases[] = {
      {std::nullopt, true},
      {"http://127.0.0.1:4000", true},
      {"http://localhost:4000", true},
      {"http://LOCALHOST:4000", true},
      {"http://[::1]:4000", true},
      {"http://localhost:3000", false},  // a page of another loopback port
      {"http://127.0.0.1", false},
      {"https://127.0.0.1:4000", false},
      {"ws://localhost:4000", false},
      {"file:///tmp/x.html", false},
      {"file://", false},
      {"null", false},
      {"localhost", false},
      {"http://127.0.0.2:4000", false},
      {"http://evil.example:4000", false},
      {"http://localhost.evil.example:4000", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(is_allowed_origin(c.origin, 4000), c.allowed) << c.origin.value_or("(none)");
  EXPECT_TRUE(is_allowed_origin("http://localhost", 80)) << "the scheme's default port";
}

// A port is optional but must be complete and numeric: "localhost:" and "localhost:12a" fail. An
// IPv6 address needs its brackets, so "[::1]:80" passes and "::1" does not.
TEST(StreamServerPolicy, LoopbackHostHeaders) {
  struct Case {
    std::string_view host;
    bool loopback;
  };
  const Case cases[] = {
      {"localhost", true},        {"LocalHost:9223", true},    {"127.0.0.1", true},
      {"127.0.0.1:65535", true},  {"[::1]", true},             {"[::1]:80", true},
      {"", false},                {"evil.example:9223", false}, {"localhost.evil.example", false},
      {"127.0.0.2", false},       {"localhost:", false},       {"localhost:12a", false},
      {"127.0.0.1:123456", false}, {"[::1", false},            {"[::2]:80", false},
      {"[::1]x", false},          {"::1", false},              {"localhost:80:80", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_loopback_host(c.host), c.loopback) << c.host;
}

// Quality is clamped to 0..100 (-1 gives 0, 150 gives 100), but text that is no usable number
// gives the default 80, as does the oversized 99999999999. A width must lie in 1..2147483647;
// otherwise there is no limit.
TEST(ScreencastSettings, FromTheEnvironment) {
  struct Case {
    std::optional<std::string> quality, width;
    std::uint32_t want_quality;
    std::optional<std::uint32_t> want_width;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, 80, std::nullopt},
      {" 95 ", "+800", 95, 800},
      {"abc", "0", 80, std::nullopt},
      {"-1", "-800", 0, std::nullopt},
      {"150", "2147483647", 100, 2147483647u},
      {"+", "2147483648", 80, std::nullopt},
      {"99999999999", "12a", 80, std::nullopt},
      {"", "", 80, std::nullopt},
  };
  for (const Case& c : cases) {
    testing::ScopedEnv env;
    // Each case sets or unsets the variables explicitly, so neither the surrounding environment
    // nor an earlier case decides the result.
    if (c.quality) env.set("CORVANE_STREAM_QUALITY", *c.quality); else env.unset("CORVANE_STREAM_QUALITY");
    if (c.width) env.set("CORVANE_STREAM_MAX_WIDTH", *c.width); else env.unset("CORVANE_STREAM_MAX_WIDTH");
    env.unset("CORVANE_STREAM_MAX_HEIGHT");
    const ScreencastConfig config = ScreencastConfig::from_env();
    EXPECT_EQ(config.quality, c.want_quality) << c.quality.value_or("(unset)");
    EXPECT_EQ(config.max_width, c.want_width) << c.width.value_or("(unset)");
    EXPECT_EQ(config.max_height, std::nullopt);
  }
}

TEST(IdleActivityTest, MarkRecordsNowAndNotifies) {
  runtime::Runtime rt{{.worker_threads = 1, .blocking_threads = 1}};
  IdleActivity idle;
  const auto before = idle.last_activity();
  // The pause lets the clock move on, since the check below asks for a strictly later time.
  std::this_thread::sleep_for(2ms);
  IdleActivity::mark(idle);
  EXPECT_GT(idle.last_activity(), before);
  // The mark came before this wait, so it returns only because the notifier keeps a permit for a
  // later waiter.
  runtime::block_on(rt, idle.notifier().notified());  // the stored permit
}

TEST(Timestamp, MillisecondsSinceTheEpoch) {
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  // Signed, so that the difference below can be negative when the stamp is behind the reading.
  const auto stamp = static_cast<std::int64_t>(timestamp_ms());
  EXPECT_LE(std::abs(stamp - now), 1000);
}

}  // namespace
}  // namespace corvane::stream
