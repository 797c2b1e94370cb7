/*
 * Runs the CDP client over real loopback WebSockets against a scripted peer and pins down what
 * callers can observe: exact frames, error texts, event order and time limits. A test connects,
 * drives the client's coroutines to their end with run() or next(), and compares results with what
 * the peer sent or received. Commands that must stay unanswered are started as futures, so the
 * test thread can meanwhile cut, stall or answer from the peer's side. Because frames on one
 * connection are handled in order, a later marker event or reply shows that the earlier frames
 * have been dealt with.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "tests/cpp/cdp/client_test_helpers.hpp"
#include "tests/support/fake_cdp_peer.hpp"

namespace corvane::cdp::test {
namespace {

using corvane::testing::FakeCdpPeer;

class ClientTest : public ::testing::Test {
 protected:
  // Starts a command without waiting for it; the task does not hold the client.
  std::future<Result<Json>> start(const std::shared_ptr<CdpClient>& client, std::string method) {
    // The future lets the test thread go on acting on the peer while the command waits on the
    // runtime; its result or error is collected later with get().
    return boost::asio::co_spawn(rt.executor(), client->send_command(std::move(method)), boost::asio::use_future);
  }

  runtime::Runtime rt;
  FakeCdpPeer peer;
};

// Compares whole frames as text, so key order and left-out members count as well as values. The
// commands are run one after another, which makes both their ids and their positions in received()
// predictable.
TEST_F(ClientTest, IdsCountFromOneAndParamsAreLeftOutWhenAbsent) {
  auto client = connect(rt, peer.ws_url());
  ASSERT_TRUE(run(rt, client->send_command_no_params("Browser.getVersion")));
  // The params are given as url, b, a and with z before y; the expected frame has them sorted at
  // both levels, so the written order has no effect on the wire.
  ASSERT_TRUE(run(rt, client->send_command("Page.navigate", Json{{"url", "about:blank"}, {"b", 1}, {"a", {{"z", 1}, {"y", 2}}}}, "S1")));
  // A send that waits for no reply still takes an id from the same counter, here 3.
  ASSERT_TRUE(run(rt, client->send_command_no_wait("Runtime.runIfWaitingForDebugger", std::nullopt, "S1")));
  ASSERT_TRUE(peer.wait_received(3));
  auto frames = peer.received();
  EXPECT_EQ(frames[0], R"({"id":1,"method":"Browser.getVersion"})");
  EXPECT_EQ(frames[1], R"({"id":2,"method":"Page.navigate","params":{"a":{"y":2,"z":1},"b":1,"url":"about:blank"},"sessionId":"S1"})");
  EXPECT_EQ(frames[2], R"({"id":3,"method":"Runtime.runIfWaitingForDebugger","sessionId":"S1"})");

  // Both connections end at the same peer, which lists their frames together: the second client's
  // first frame is the fourth entry, index 3, although its id is 1.
  auto second = connect(rt, peer.ws_url());
  ASSERT_TRUE(run(rt, second->send_command_no_params("Browser.getVersion")));
  ASSERT_TRUE(peer.wait_received(4));
  EXPECT_EQ(peer.received()[3], R"({"id":1,"method":"Browser.getVersion"})") << "a new connection starts at 1";
}

// Each method name selects one shape of reply, which fixes the rules for reading it: an error wins
// over a result beside it, an empty error message is still an error, and a reply with neither
// member succeeds with null.
TEST_F(ClientTest, RepliesBecomeResultsOrMessages) {
  peer.on_command([](const Json& command, const std::string&) -> std::vector<std::string> {
    auto id = command["id"].get<std::uint64_t>();
    auto method = command["method"].get<std::string>();
    if (method == "A.result") return {FakeCdpPeer::reply(id, {{"v", 1}})};
    if (method == "A.error") return {FakeCdpPeer::error_reply(id, "Cannot find context with specified id")};
    if (method == "A.both") return {Json{{"id", id}, {"result", {}}, {"error", {{"message", "boom"}}}}.dump()};
    if (method == "A.emptyError") return {Json{{"id", id}, {"error", {{"message", ""}}}}.dump()};
    if (method == "A.none") return {Json{{"id", id}, {"extra", 1}}.dump()};
    // The message is a number where text is expected. The id is still readable, so the failure
    // goes to the command that waits for it and not to the reply limit.
    if (method == "A.malformed") return {fmt::format(R"({{"id":{},"error":{{"message":5}}}})", id)};
    return {};
  });
  auto client = connect(rt, peer.ws_url());
  auto result = run(rt, client->send_command_no_params("A.result"));
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, Json({{"v", 1}}));
  EXPECT_EQ(run(rt, client->send_command_no_params("A.error")).error(),
            "CDP error (A.error): Cannot find context with specified id");
  EXPECT_EQ(run(rt, client->send_command_no_params("A.both")).error(), "CDP error (A.both): boom");
  EXPECT_EQ(run(rt, client->send_command_no_params("A.emptyError")).error(), "CDP error (A.emptyError): ");
  auto none = run(rt, client->send_command_no_params("A.none"));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->is_null());
  auto malformed = run(rt, client->send_command_no_params("A.malformed"));
  ASSERT_FALSE(malformed);
  // Compares the beginning only, leaving whatever detail follows the value free to change.
  EXPECT_TRUE(malformed.error().starts_with("CDP error (A.malformed): Malformed CDP response: invalid type: integer `5`"))
      << malformed.error();
  EXPECT_TRUE(client->is_open()) << "failed replies leave the connection usable";
}

// Smallest record a typed send can read: json_record() ties the member to its JSON key, and the
// name given there is the one that appears in the error text checked below.
struct Version {
  std::string product;
  static constexpr auto json_record() { return json::record("Version", json::field("product", &Version::product)); }
};

TEST_F(ClientTest, TypedSendsReadTheirRecords) {
  peer.on_command([](const Json& command, const std::string&) -> std::vector<std::string> {
    auto id = command["id"].get<std::uint64_t>();
    if (command["method"] == "Browser.getVersion") return {FakeCdpPeer::reply(id, {{"product", "P/1"}})};
    // With no result member the command yields null. An untyped send accepts that, but reading it
    // as a Version must fail, and the message names the method and the record.
    return {Json{{"id", id}}.dump()};
  });
  auto client = connect(rt, peer.ws_url());
  auto version = run(rt, client->send_command_typed<Version>("Browser.getVersion", Json::object()));
  ASSERT_TRUE(version) << version.error();
  EXPECT_EQ(version->product, "P/1");
  // Params may also be a record instead of a Json value; the frame checked at the end shows its
  // members under their wire names, in sorted order.
  auto missing = run(rt, client->send_command_typed<Version>("Runtime.evaluate",
                                                             documents::ContextEvaluateParams{"1", true, false, 5}));
  EXPECT_EQ(missing.error(),
            "Failed to deserialize CDP response for Runtime.evaluate: invalid type: null, expected struct Version");
  ASSERT_TRUE(peer.wait_received(2));
  EXPECT_EQ(peer.received()[1],
            R"({"id":2,"method":"Runtime.evaluate","params":{"awaitPromise":false,"contextId":5,"expression":"1","returnByValue":true}})");
}

// A command that has timed out must give up its id, so that a reply coming afterwards is neither
// delivered to it nor handed to the next command.
TEST_F(ClientTest, ReplyLimitFailsTheCommandAndDropsTheLateReply) {
  peer.on_command([](const Json&, const std::string&) { return std::vector<std::string>{}; });
  auto client = connect(rt, peer.ws_url(), ClientOptions{.reply_limit = 200ms});
  EXPECT_EQ(run(rt, client->send_command_no_params("Runtime.evaluate")).error(),
            "CDP command timed out: Runtime.evaluate");
  // Sent before the next command goes out, so the client meets the late reply to id 1 first. Were
  // it taken for the new command's, the result would hold "late" and no "id".
  peer.send_text(FakeCdpPeer::reply(1, {{"late", true}}));
  peer.on_command([](const Json& command, const std::string&) {
    // The result repeats the command's id, which lets the check below tell that command 2 got its
    // own reply.
    return std::vector<std::string>{FakeCdpPeer::reply(command["id"].get<std::uint64_t>(), {{"id", command["id"]}})};
  });
  auto next_reply = run(rt, client->send_command_no_params("Browser.getVersion"));
  ASSERT_TRUE(next_reply);
  EXPECT_EQ((*next_reply)["id"], 2);
}

// Two errors are told apart: a command already waiting reports that its response channel closed,
// while one begun after the end is refused because the connection is closed.
TEST_F(ClientTest, EndOfConnectionFailsWaitingCommandsAtOnce) {
  struct Case {
    const char* name;
    std::function<void(FakeCdpPeer&)> end;
  };
  const Case cases[] = {
      {"close frame", [](FakeCdpPeer& p) { p.send_close(1001, "going away"); }},
      {"dropped socket", [](FakeCdpPeer& p) { p.drop(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case ends its connection, so it gets a peer of its own instead of the fixture's.
    FakeCdpPeer silent;
    silent.on_command([](const Json&, const std::string&) { return std::vector<std::string>{}; });
    auto client = connect(rt, silent.ws_url());
    auto waiting = start(client, "Page.navigate");
    // The command must have reached the peer before the connection ends. Otherwise it could fail
    // as one that was never sent, with a different error from the one expected.
    ASSERT_TRUE(silent.wait_received(1));
    auto started = std::chrono::steady_clock::now();
    c.end(silent);
    ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
    EXPECT_LT(std::chrono::steady_clock::now() - started, corvane::testing::scaled(5s));
    EXPECT_EQ(waiting.get().error(), "CDP response channel closed");
    EXPECT_EQ(run(rt, client->send_command_no_params("Browser.getVersion")).error(), "CDP connection closed");
    EXPECT_EQ(run(rt, client->send_command_no_wait("Input.insertText")).error(), "CDP connection closed");
    EXPECT_EQ(client->ensure_open().error(), "CDP connection closed");
    // Closing must also finish when the other side has already ended the connection.
    run(rt, done(client->close()));
  }
}

// Three commands wait at once: one in the session that goes away, one in another session and one
// with no session. The detach event may fail the first only, and the other two must still be able
// to receive their replies.
TEST_F(ClientTest, DetachedSessionFailsItsWaitingCommandsAtOnce) {
  peer.on_command([](const Json&, const std::string&) { return std::vector<std::string>{}; });
  auto client = connect(rt, peer.ws_url());
  auto on_gone = boost::asio::co_spawn(rt.executor(), client->send_command("Runtime.evaluate", std::nullopt, "GONE"),
                                       boost::asio::use_future);
  auto on_other = boost::asio::co_spawn(rt.executor(), client->send_command("Runtime.evaluate", std::nullopt, "KEPT"),
                                        boost::asio::use_future);
  auto browser_level = start(client, "Target.getTargets");
  // Until all three frames are at the peer, the event could overtake a command, which would then
  // not be among those waiting.
  ASSERT_TRUE(peer.wait_received(3));
  peer.send_text(FakeCdpPeer::event("Target.detachedFromTarget", {{"sessionId", "GONE"}, {"targetId", "T"}}));
  ASSERT_EQ(on_gone.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(on_gone.get().error(),
            "CDP error (Runtime.evaluate): the session detached (its target is gone) before it answered");
  // Commands of other sessions and of the browser still wait for their replies.
  EXPECT_EQ(on_other.wait_for(100ms), std::future_status::timeout);
  // No further wait is needed, since the 100ms spent on the other session has passed for this
  // command too.
  EXPECT_EQ(browser_level.wait_for(0ms), std::future_status::timeout);
  // The three commands were started concurrently, so the ids are read from the received frames
  // instead of being assumed from the order of the calls.
  for (const auto& text : peer.received()) {
    auto command = Json::parse(text);
    // A command without a session gives the empty default here and is let through by the
    // contains() test below. The one for GONE matches neither condition and gets no reply.
    const bool kept = command.value("sessionId", "") == "KEPT";
    if (kept || !command.contains("sessionId"))
      peer.send_text(FakeCdpPeer::reply(command["id"].get<std::uint64_t>(), kept ? Json{{"kept", true}} : Json::object()));
  }
  ASSERT_EQ(on_other.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(on_other.get().value(), (Json{{"kept", true}}));
  EXPECT_TRUE(browser_level.get().has_value());
}

// A peer that does not reply to the close frame must not hold up close(), which has to give up by
// itself and leave the client closed.
TEST_F(ClientTest, CloseIsBoundedWhenThePeerNeverAnswersTheHandshake) {
  auto client = connect(rt, peer.ws_url());
  ASSERT_TRUE(peer.wait_connected());
  peer.stall();
  std::this_thread::sleep_for(50ms);
  auto started = std::chrono::steady_clock::now();
  // The outer limit of 5s is longer than the bound checked below, so a close that is merely too
  // slow is reported with the time it took.
  run(rt, done(client->close()), 5s);
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_LT(took, corvane::testing::scaled(1800ms));
  EXPECT_EQ(client->ensure_open().error(), "CDP connection closed");
  started = std::chrono::steady_clock::now();
  // The first close has settled the state, so this one must not go through the wait for the peer
  // again.
  run(rt, done(client->close()));
  EXPECT_LT(std::chrono::steady_clock::now() - started, corvane::testing::scaled(100ms))
      << "a second close returns at once";
}

TEST_F(ClientTest, CloseCompletesTheHandshakeWithAnAnsweringPeer) {
  // Silenced before the command goes out, or its default answer may come first.
  peer.on_command([](const Json&, const std::string&) { return std::vector<std::string>{}; });
  auto client = connect(rt, peer.ws_url());
  // Nothing waits for this command to reach the peer, so close() may come before or after it is
  // sent. That is why either of two errors is accepted below, but never a success or a command
  // left hanging.
  auto waiting = start(client, "Never.answered");
  run(rt, done(client->close()));
  EXPECT_TRUE(peer.wait_disconnected());
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  auto outcome = waiting.get();
  ASSERT_FALSE(outcome);
  EXPECT_TRUE(outcome.error() == "CDP response channel closed" || outcome.error() == "CDP connection closed")
      << outcome.error();
}

// Ownership rule: neither a command in progress nor a subscription keeps the connection alive.
// Both exist when the last client handle goes, and both must then end with an error.
TEST_F(ClientTest, ReleasingTheLastHandleEndsTheConnection) {
  peer.on_command([](const Json&, const std::string&) { return std::vector<std::string>{}; });
  auto client = connect(rt, peer.ws_url());
  auto waiting = start(client, "Never.answered");
  ASSERT_TRUE(peer.wait_received(1));
  auto subscription = client->subscribe();
  // Drops the only handle, since the started task holds none. If it did, the client would be kept
  // by a command that waits for a reply that never comes.
  client.reset();
  EXPECT_TRUE(peer.wait_disconnected()) << "the socket is shut down without close()";
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  // Depending on whether its write had completed when the stream failed.
  auto error = waiting.get().error();
  EXPECT_TRUE(error == "CDP response channel closed" || error.starts_with("Failed to send CDP command: ")) << error;
  auto end = next(rt, subscription);
  ASSERT_FALSE(end);
  EXPECT_TRUE(end.error().closed()) << "the event channel ends once the tasks have let go";
}

// Text is repaired in escapes, not in raw bytes: half of a surrogate pair becomes U+FFFD and the
// characters around it stay, while a whole pair becomes one character. The five frames give four
// events, as the unreadable binary one is passed over.
TEST_F(ClientTest, EventsReachSubscribersWithRepairedText) {
  auto client = connect(rt, peer.ws_url());
  auto events = client->subscribe();
  // The escape ends after four hex digits, so this is "a", the lone high surrogate d83d and a
  // plain "b".
  peer.send_text(R"({"method":"Console.message","params":{"text":"a\ud83db"}})");
  peer.send_text(R"({"method":"Console.message","params":{"text":"\ud83d\ude00"}})");
  peer.send_text(R"({"method":"Page.loadEventFired"})");
  peer.send_binary(std::string("\xff\xfe", 2));
  peer.send_binary(R"({"method":"Binary.utf8"})");
  for (const auto& want : {Json("a" + std::string("\xEF\xBF\xBD") + "b"), Json("\xF0\x9F\x98\x80")}) {
    auto event = next(rt, events);
    ASSERT_TRUE(event);
    EXPECT_EQ((*event)->params["text"], want);
  }
  auto bare = next(rt, events);
  ASSERT_TRUE(bare);
  EXPECT_EQ((*bare)->method, "Page.loadEventFired");
  // An event sent without params is delivered with null, not with an empty object.
  EXPECT_TRUE((*bare)->params.is_null());
  auto binary = next(rt, events);
  ASSERT_TRUE(binary);
  EXPECT_EQ((*binary)->method, "Binary.utf8") << "a non-UTF-8 binary frame is skipped";
}

// The tap gets frames as text before they are judged, so even one that is not JSON arrives. The
// session id beside the text is set only when the frame holds one as a string: "S" is taken, the
// number 5 is not.
TEST_F(ClientTest, RawTapSeesEveryFrameUnchanged) {
  auto client = connect(rt, peer.ws_url());
  auto proxy = client->inspect_proxy_handle();
  auto raw = proxy.subscribe_raw();
  auto events = client->subscribe();
  peer.send_text("not json at all");
  peer.send_text(R"({"id":0,"error":{"message":5}})");
  peer.send_text(R"({"method":"E","sessionId":"S"})");
  peer.send_text(R"({"method":"F","sessionId":5})");
  std::vector<std::pair<std::string, std::optional<std::string>>> seen;
  for (int i = 0; i < 4; ++i) {
    auto frame = next(rt, raw);
    ASSERT_TRUE(frame);
    seen.emplace_back((*frame)->text, (*frame)->session_id);
  }
  EXPECT_EQ(seen[0].first, "not json at all");
  EXPECT_EQ(seen[0].second, std::nullopt);
  EXPECT_EQ(seen[2].second, "S");
  EXPECT_EQ(seen[3].second, std::nullopt);
  auto first_event = next(rt, events);
  ASSERT_TRUE(first_event);
  // The two frames sent before E reached the tap but produced no event, so E is the first that the
  // ordinary subscriber sees.
  EXPECT_EQ((*first_event)->method, "E") << "undecodable frames are dropped";

  // A raw frame's reply reaches the tap only.
  ASSERT_TRUE(run(rt, proxy.send_raw(R"({"id":18446744073709550615,"method":"Browser.getVersion"})")));
  // The id is 2^64 - 1001, beyond the signed 64-bit range, and must come back digit for digit. It
  // is also far from the client's own ids, which count from 1, so no command is waiting for it.
  auto reply = next(rt, raw);
  ASSERT_TRUE(reply);
  EXPECT_EQ(Json::parse((*reply)->text)["id"], 18446744073709550615ull);
  run(rt, done(client->close()));
  EXPECT_EQ(run(rt, proxy.send_raw("{}")).error(), "CDP connection closed");
}

// A session's events go to its queue instead of the broadcast for as long as the queue has a
// consumer. Replacing the queue, unsubscribing and dropping the consumer are the three ways this
// ends, tried in turn.
TEST_F(ClientTest, SessionQueuesTakeTheirSessionsEvents) {
  auto client = connect(rt, peer.ws_url());
  auto broadcast = client->subscribe();
  auto queue = client->subscribe_session("S");
  for (int i = 0; i < 17; ++i) peer.send_text(FakeCdpPeer::event("E.queued", {{"n", i}}, "S"));
  // Session T has no queue, so this event is broadcast. Its arrival shows that the 17 before it
  // have been handled, which makes the queue's content final.
  peer.send_text(FakeCdpPeer::event("E.marker", {}, "T"));
  auto marker = next(rt, broadcast);
  ASSERT_TRUE(marker);
  EXPECT_EQ((*marker)->method, "E.marker") << "queued events are not broadcast, the 17th neither";
  // A full queue refuses the newest event: 0 to 15 are kept and 16 is lost. The broadcast ring
  // does the opposite and gives up its oldest.
  for (int i = 0; i < 16; ++i) {
    auto event = run(rt, queue.receive());
    ASSERT_TRUE(event);
    EXPECT_EQ((**event).params["n"], i);
  }
  EXPECT_FALSE(queue.try_receive()) << "the 17th event was dropped";

  // Replacing the queue ends the first one; the new one gets what follows.
  auto replacement = client->subscribe_session("S");
  // An empty optional marks the end of the queue, as distinct from one that is merely empty for
  // now.
  EXPECT_EQ(run(rt, queue.receive()), std::nullopt);
  peer.send_text(FakeCdpPeer::event("E.after", {}, "S"));
  auto after = run(rt, replacement.receive());
  ASSERT_TRUE(after && *after);
  EXPECT_EQ((**after).method, "E.after");

  // Unsubscribed: broadcast again.
  client->unsubscribe_session("S");
  EXPECT_EQ(run(rt, replacement.receive()), std::nullopt);
  peer.send_text(FakeCdpPeer::event("E.broadcast", {}, "S"));
  auto again = next(rt, broadcast);
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)->method, "E.broadcast");

  // A dropped consumer: the next event is broadcast and the entry goes.
  {
    auto gone = client->subscribe_session("U");
  }
  peer.send_text(FakeCdpPeer::event("E.orphan", {}, "U"));
  auto orphan = next(rt, broadcast);
  ASSERT_TRUE(orphan);
  EXPECT_EQ((*orphan)->method, "E.orphan");
}

// Whoever receives an event may at once look up what it announced: the document state must be
// updated before the event is put in the queue.
TEST_F(ClientTest, EventsReachDocumentsBeforeRouting) {
  auto client = connect(rt, peer.ws_url());
  auto queue = client->subscribe_session("S");
  peer.send_text(FakeCdpPeer::event(
      "Runtime.executionContextCreated",
      {{"context", {{"id", 4}, {"uniqueId", "u4"}, {"auxData", {{"frameId", "F"}, {"isDefault", true}}}}}}, "S"));
  auto event = run(rt, queue.receive());
  ASSERT_TRUE(event && *event);
  // The context is found by session and frame id; the frame id comes from auxData, not from the
  // context's own id of 4.
  auto context = client->documents()->context("S", "F");
  ASSERT_TRUE(context);
  EXPECT_EQ(context->id, 4);
}

TEST_F(ClientTest, SlowSubscriberLearnsHowManyItMissed) {
  auto client = connect(rt, peer.ws_url());
  auto slow = client->subscribe();
  auto marker = client->subscribe();
  // Together with "Done" this makes 4098 events. The ring holds 4096, so the events with n 0 and 1
  // are overwritten before the slow subscriber reads.
  for (int i = 0; i < 4097; ++i) peer.send_text(FakeCdpPeer::event("E", {{"n", i}}));
  peer.send_text(FakeCdpPeer::event("Done"));
  // Waits until the whole batch has been broadcast. This subscriber may fall behind as well, so a
  // lag is accepted and reading goes on.
  for (;;) {
    auto event = next(rt, marker);
    ASSERT_TRUE(event || event.error().lagged());
    if (event && (*event)->method == "Done") break;
  }
  auto lag = next(rt, slow);
  ASSERT_FALSE(lag);
  ASSERT_TRUE(lag.error().lagged());
  EXPECT_EQ(lag.error().missed, 2u) << "4098 events into a ring of 4096";
  // A lag is reported once and does not end the subscription; reading resumes at the oldest event
  // still held, n = 2.
  auto oldest = next(rt, slow);
  ASSERT_TRUE(oldest);
  EXPECT_EQ((*oldest)->params["n"], 2);
}

TEST_F(ClientTest, FramesOfEverySizeArriveWholeAndInOrder) {
  // The reader keeps one buffer for all frames and gives it back after a
  // frame larger than it keeps; neither may leak bytes into the next frame.
  const std::size_t sizes[] = {10, 300'000, 3, 5'000'000, 0, 64, 5'000'000, 7};
  auto client = connect(rt, peer.ws_url());
  auto events = client->subscribe();
  // Each frame is filled with its own letter, "a" for the first and "b" for the second, so bytes
  // left over from another frame would show even between the two of equal size.
  for (std::size_t i = 0; i < std::size(sizes); ++i)
    peer.send_text(FakeCdpPeer::event("E", {{"n", i}, {"text", std::string(sizes[i], char('a' + i))}}));
  for (std::size_t i = 0; i < std::size(sizes); ++i) {
    auto event = next(rt, events);
    ASSERT_TRUE(event) << i;
    EXPECT_EQ((*event)->params["n"], i);
    EXPECT_EQ((*event)->params["text"], std::string(sizes[i], char('a' + i))) << "size " << sizes[i];
  }
}

// The slim subscription takes only the data member out of screencast frames, and the full one
// still gets the image. Params that are not an object, or have no data, pass through as they are.
TEST_F(ClientTest, SubscriptionWithoutFrameImagesKeepsEverythingElse) {
  struct Case {
    const char* name;
    Json params;
    std::optional<std::string> session;
    Json seen;  // params as the subscription without images gives them
    bool image;
  };
  const Json metadata{{"offsetTop", 0}, {"timestamp", 2.5}};
  const Case cases[] = {
      {"frame", {{"data", "QUJD"}, {"metadata", metadata}, {"sessionId", 7}}, "S", {{"metadata", metadata}, {"sessionId", 7}}, true},
      {"frame of no session", {{"data", "QUJD"}, {"sessionId", 8}}, std::nullopt, {{"sessionId", 8}}, true},
      {"frame without data", {{"sessionId", 9}}, "S", {{"sessionId", 9}}, false},
      {"frame with odd params", Json::array({1}), "S", Json::array({1}), false},
  };
  auto client = connect(rt, peer.ws_url());
  auto full = client->subscribe();
  auto slim = client->subscribe_without_frame_images();
  for (const auto& c : cases) peer.send_text(FakeCdpPeer::event("Page.screencastFrame", c.params, c.session));
  peer.send_text(FakeCdpPeer::event("Other.event", {{"data", "kept"}}, "S"));
  for (const auto& c : cases) {
    auto whole = next(rt, full);
    ASSERT_TRUE(whole) << c.name;
    EXPECT_EQ((*whole)->params, c.params) << c.name;
    // Once the full receiver has read it, nothing else holds the image.
    if (c.image) {
      // Checked before the slim subscriber reads its own event. A count of 1 means that neither
      // its pending event nor the channel still shares the one with the image, so the memory goes
      // when the full reader lets go.
      EXPECT_EQ(whole->use_count(), 1) << c.name;
    }
    auto without = next(rt, slim);
    ASSERT_TRUE(without) << c.name;
    EXPECT_EQ((*without)->method, "Page.screencastFrame") << c.name;
    EXPECT_EQ((*without)->params, c.seen) << c.name;
    EXPECT_EQ((*without)->session_id, c.session) << c.name;
  }
  auto other = next(rt, slim);
  ASSERT_TRUE(other);
  EXPECT_EQ((*other)->params, Json({{"data", "kept"}})) << "other events come whole";
}

// Pings keep coming, each no sooner than its interval: the n-th not before
// n intervals after the connection began, however slow the machine.
TEST_F(ClientTest, KeepalivePingsOnItsInterval) {
  // Taken before connecting, so it is no later than the start of the ping timer and the lower
  // bounds hold: the first ping not before 100ms, the third not before 300ms.
  const auto began = std::chrono::steady_clock::now();
  auto client = connect(rt, peer.ws_url(), ClientOptions{.keepalive_interval = 100ms});
  auto deadline = std::chrono::steady_clock::now() + corvane::testing::scaled(10s);
  while (peer.pings() < 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  const auto times = peer.ping_times();
  ASSERT_GE(times.size(), 3u);
  for (std::size_t i = 0; i < times.size(); ++i)
    EXPECT_GE(times[i] - began, 100ms * static_cast<int>(i + 1)) << "ping " << i + 1;
  run(rt, done(client->close()));
}

TEST_F(ClientTest, HandshakeCarriesPathQueryAndExtraHeaders) {
  // The URL has a query but no path; the request target must still begin with a slash.
  auto url = fmt::format("ws://127.0.0.1:{}?token=abc", peer.port());
  auto client = connect(rt, url, {},
                        {{"X-Api-Key", "first"}, {"x-api-key", "second"}, {"X-Bad", "a\nb"}, {"Bad Name", "v"}});
  ASSERT_TRUE(peer.wait_connected());
  EXPECT_EQ(peer.handshake_target(), "/?token=abc");
  std::vector<std::string> keys;
  // Header names are compared without regard to case, so the second key replaces the first instead
  // of being sent beside it. A value with a line break is left out, and the connection is made all
  // the same.
  for (const auto& [name, value] : peer.handshake_headers()) {
    if (strcasecmp(name.c_str(), "x-api-key") == 0) keys.push_back(value);
    EXPECT_NE(strcasecmp(name.c_str(), "x-bad"), 0);
  }
  EXPECT_EQ(keys, std::vector<std::string>{"second"});
}

// Failures come back as messages, not exceptions. The prefix tells text that does not give a
// usable WebSocket URL from a well-formed URL to which no connection could be made; an http
// address belongs to the second kind.
TEST_F(ClientTest, ConnectFailuresAreMessages) {
  struct Case {
    std::string url;
    std::string prefix;
  };
  const Case cases[] = {
      {"http://127.0.0.1:1/x", "CDP WebSocket connect failed: "},
      {"ws://127.0.0.1:1/x", "CDP WebSocket connect failed: "},  // refused
      {"ws://", "Invalid WebSocket URL: "},
      {"not a url", "Invalid WebSocket URL: "},
  };
  for (const auto& c : cases) {
    auto client = run(rt, CdpClient::connect_with_headers(rt.executor(), c.url));
    ASSERT_FALSE(client) << c.url;
    EXPECT_TRUE(client.error().starts_with(c.prefix)) << c.url << ": " << client.error();
  }
  corvane::testing::FixtureServer http;  // answers HTTP, never switches to WebSocket
  auto declined = run(rt, CdpClient::connect_with_headers(rt.executor(), fmt::format("ws://127.0.0.1:{}/", http.port())));
  ASSERT_FALSE(declined);
  EXPECT_TRUE(declined.error().starts_with("CDP WebSocket connect failed: ")) << declined.error();
}

// Trusts the test identity for this process while in scope.
class TrustedCertificate {
 public:
  explicit TrustedCertificate(const std::string& pem) {
    // The process id keeps test processes that run at the same time from overwriting or removing
    // each other's file.
    path_ = std::filesystem::temp_directory_path() / fmt::format("corvane-client-ca-{}.pem", ::getpid());
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the variable points to it.
    std::ofstream(path_) << pem;
    ::setenv("SSL_CERT_FILE", path_.c_str(), 1);
  }
  ~TrustedCertificate() {
    ::unsetenv("SSL_CERT_FILE");
    std::filesystem::remove(path_);
  }

 private:
  std::filesystem::path path_;
};

// Order matters here: the first attempt has to run before the certificate is trusted. The last
// runs while it still is, so that only the name in the certificate is left to refuse the
// connection.
TEST_F(ClientTest, SecureConnectionsVerifyThePeer) {
  auto identity = corvane::testing::make_test_identity();
  FakeCdpPeer secure(FakeCdpPeer::Options{.tls = identity});
  auto untrusted = run(rt, CdpClient::connect_with_headers(rt.executor(), secure.ws_url()));
  ASSERT_FALSE(untrusted);
  EXPECT_TRUE(untrusted.error().starts_with("CDP WebSocket connect failed: ")) << untrusted.error();

  TrustedCertificate trust(identity.certificate_pem);
  auto client = connect(rt, secure.ws_url());
  EXPECT_TRUE(run(rt, client->send_command_no_params("Browser.getVersion")));
  run(rt, done(client->close()));

  // The certificate names 127.0.0.1 and localhost, not ::1.
  std::unique_ptr<FakeCdpPeer> ipv6;
  try {
    // Creating the peer throws where ::1 cannot be used, and the test is then skipped after its
    // IPv4 checks have already run.
    ipv6 = std::make_unique<FakeCdpPeer>(FakeCdpPeer::Options{.address = "::1", .tls = identity});
  } catch (const std::exception&) {
    GTEST_SKIP() << "no IPv6 loopback";
  }
  auto mismatch = run(rt, CdpClient::connect_with_headers(rt.executor(), ipv6->ws_url()));
  ASSERT_FALSE(mismatch);
  EXPECT_TRUE(mismatch.error().starts_with("CDP WebSocket connect failed: ")) << mismatch.error();
}

}  // namespace
}  // namespace corvane::cdp::test
