/*
 * Runs the CDP client against a real Chromium, with a new browser and connection for each test.
 * Tests attach a session to a blank page, then send commands either one at a time, blocking on the
 * reply, or through futures that leave several in flight. They check that replies reach their own
 * commands, that session events go to the right subscribers in order, that a very large reply
 * arrives whole, and that the browser's death ends waiting commands. Subscriptions have to exist
 * before the command that causes the events.
 */
#include <gtest/gtest.h>

#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "tests/cpp/cdp/client_test_helpers.hpp"
#include "tests/support/test_chromium.hpp"

namespace corvane::cdp::test {
namespace {

class ClientChromiumTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = corvane::testing::TestChromium::start();
    ASSERT_TRUE(started) << started.error();
    chromium = std::move(*started);
    client = connect(rt, chromium->ws_url());
  }
  // TearDown runs even when an assertion in SetUp failed, and client is still null then.
  void TearDown() override {
    if (client) run(rt, done(client->close()));
  }

  // A page target and the session attached to it.
  std::string attach_page() {
    auto created = run(rt, client->send_command("Target.createTarget", Json{{"url", "about:blank"}}));
    EXPECT_TRUE(created) << created.error();
    // With flatten, the session's messages travel on the same connection and carry a sessionId,
    // which the client needs to tell sessions apart. The checks here are EXPECT because a fatal
    // assertion cannot be used in a function that returns a value.
    auto attached = run(rt, client->send_command("Target.attachToTarget",
                                                 Json{{"targetId", (*created)["targetId"]}, {"flatten", true}}));
    EXPECT_TRUE(attached) << attached.error();
    return (*attached)["sessionId"].get<std::string>();
  }

  // Starts the command on the runtime and returns at once, so a test can have many commands in
  // flight or act while one waits.
  std::future<Result<Json>> start(std::string method, std::optional<Json> params = std::nullopt,
                                  std::optional<std::string> session = std::nullopt) {
    return boost::asio::co_spawn(rt.executor(), client->send_command(std::move(method), std::move(params), std::move(session)),
                                 boost::asio::use_future);
  }

  // Members are destroyed in reverse order, so the runtime outlives both the client and the
  // browser.
  runtime::Runtime rt;
  std::unique_ptr<corvane::testing::TestChromium> chromium;
  std::shared_ptr<CdpClient> client;
};

TEST_F(ClientChromiumTest, ThousandConcurrentCommandsMatchTheirReplies) {
  auto session = attach_page();
  std::vector<std::future<Result<Json>>> replies;
  // Each command has a different answer, so a reply handed to the wrong command shows up: command
  // 7 must get 14.
  for (int i = 0; i < 1000; ++i) {
    replies.push_back(start("Runtime.evaluate", Json{{"expression", fmt::format("{} * 2", i)}, {"returnByValue", true}}, session));
  }
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(replies[i].wait_for(30s), std::future_status::ready);
    auto reply = replies[i].get();
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ((*reply)["result"]["value"], i * 2);
  }
}

TEST_F(ClientChromiumTest, EventsArriveInOrderEverywhere) {
  auto session = attach_page();
  // All three subscriptions come before Runtime.enable, so none of them can miss the console
  // events.
  auto broadcast = client->subscribe();
  auto raw = client->inspect_proxy_handle().subscribe_raw();
  auto queue = client->subscribe_session(session);
  ASSERT_TRUE(run(rt, client->send_command("Runtime.enable", std::nullopt, session)));
  ASSERT_TRUE(run(rt, client->send_command("Runtime.evaluate",
                                           Json{{"expression", "for (let i = 0; i < 10; i++) console.log('m' + i)"}}, session)));
  int expected = 0;
  while (expected < 10) {
    auto event = run(rt, queue.receive(), 10s);
    ASSERT_TRUE(event && *event);
    // Enabling Runtime also produces other events, such as those for execution contexts, so they
    // are skipped without counting.
    if ((**event).method != "Runtime.consoleAPICalled") continue;
    EXPECT_EQ((**event).params["args"][0]["value"], fmt::format("m{}", expected));
    ++expected;
  }
  // The session's events went to its queue only; the raw tap saw them in order too.
  while (auto other = broadcast.try_receive()) EXPECT_NE((*other)->session_id, session);
  // The tap is read without waiting, since the queue has already delivered all ten messages. The
  // final count guards against a tap that stayed empty, which the loop alone would accept.
  int raw_seen = 0;
  while (auto frame = raw.try_receive()) {
    auto value = Json::parse((*frame)->text);
    if (value.value("method", "") != "Runtime.consoleAPICalled") continue;
    EXPECT_EQ((*frame)->session_id, session);
    EXPECT_EQ(value["params"]["args"][0]["value"], fmt::format("m{}", raw_seen));
    ++raw_seen;
  }
  EXPECT_EQ(raw_seen, 10);

  // Without a queue of its own, the session's events must go to the broadcast again.
  client->unsubscribe_session(session);
  ASSERT_TRUE(run(rt, client->send_command("Runtime.evaluate", Json{{"expression", "console.log('after')"}}, session)));
  for (;;) {
    auto event = next(rt, broadcast, 10s);
    ASSERT_TRUE(event);
    if ((*event)->method == "Runtime.consoleAPICalled") {
      EXPECT_EQ((*event)->session_id, session);
      break;
    }
  }
}

TEST_F(ClientChromiumTest, ReadsAReplyOfMoreThanTwentyMegabytes) {
  // The browser alone takes seconds to encode such a reply, many more on a
  // busy machine: this client waits longer than the default.
  run(rt, done(client->close()));
  ClientOptions patient;
  // The client's limit lies below the 180 s given to run(), so a reply that is too slow ends as an
  // error from the client first.
  patient.reply_limit = 150s;
  client = connect(rt, chromium->ws_url(), patient);
  auto session = attach_page();
  // The reply holds 21 strings of 1 << 20 characters, 22,020,096 in all, before any JSON around
  // them.
  auto reply = run(rt, client->send_command("Runtime.evaluate",
                                            Json{{"expression", "Array.from({length: 21}, () => 'x'.repeat(1 << 20))"},
                                                 {"returnByValue", true}},
                                            session), 180s);
  ASSERT_TRUE(reply) << reply.error();
  const Json& parts = (*reply)["result"]["value"];
  ASSERT_EQ(parts.size(), 21u);
  for (const Json& part : parts) EXPECT_EQ(part.get_ref<const std::string&>().size(), 1u << 20);
}

TEST_F(ClientChromiumTest, BrowserDeathFailsWaitingCommandsAtOnce) {
  auto session = attach_page();
  // The promise never settles, so with awaitPromise the command stays unanswered until the
  // connection ends.
  auto waiting = start("Runtime.evaluate", Json{{"expression", "new Promise(() => {})"}, {"awaitPromise", true}}, session);
  // The pause lets the command reach the browser before the kill.
  std::this_thread::sleep_for(200ms);
  auto killed = std::chrono::steady_clock::now();
  chromium->kill();
  ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - killed, corvane::testing::scaled(5s));
  // A command already waiting and one sent after the connection ended fail with different
  // messages.
  EXPECT_EQ(waiting.get().error(), "CDP response channel closed");
  EXPECT_EQ(run(rt, client->send_command_no_params("Browser.getVersion")).error(), "CDP connection closed");
}

}  // namespace
}  // namespace corvane::cdp::test
