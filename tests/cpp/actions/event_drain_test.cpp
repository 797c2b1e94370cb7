// The synchronous event drain against events sent straight into a broadcast.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/src/native/actions/events/event_drain.hpp"
#include "cli/src/native/actions/state.hpp"
#include "cli/src/runtime/runtime.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/stream_feed.hpp"

namespace corvane::actions {
namespace {

using testing::ScopedEnv;
using testing::ScratchDir;

// What the dashboard was sent of one type, as "level:text" or "text@line".
std::vector<std::string> console_seen(testing::StreamFeed& feed) {
  std::vector<std::string> seen;
  // Level and text are joined into one string, so a test can compare the whole sequence, order
  // included, with a plain list.
  for (const Json& m : feed.of("console")) seen.push_back(m["level"].get<std::string>() + ":" + m["text"].get<std::string>());
  return seen;
}
std::vector<std::string> errors_seen(testing::StreamFeed& feed) {
  std::vector<std::string> seen;
  for (const Json& m : feed.of("page_error"))
    seen.push_back(m["text"].get<std::string>() + "@" + std::to_string(m["line"].is_null() ? -1 : m["line"].get<int>()));
  return seen;
}

// The title is empty and the target not attached in every event built here. Only id, type and
// address vary, being what the tests tell targets apart by.
Json target(std::string id, std::string type = "page", std::string url = "https://a.test/") {
  return {{"targetId", id}, {"type", type}, {"title", ""}, {"url", url}, {"attached", false}};
}

// One string argument in the shape the protocol uses for console calls. Calls with several
// arguments or other types are spelled out in the test that needs them.
Json console_args(std::string text) { return Json::array({{{"type", "string"}, {"value", text}}}); }

// Sends events into the broadcast by hand and then calls the drain on the test thread. Nothing
// runs in between, so an event takes effect when it is drained, not when it is sent, and a test
// may change the state after sending and still influence how the event is treated.
class EventDrainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.set("CORVANE_SOCKET_DIR", dir.path().string()).unset("CORVANE_ALLOWED_DOMAINS").unset("CORVANE_PIN_TAB");
    state = DaemonState::create();
    // The drain reads from this subscription. It is made before any test sends, so every event of
    // a test is waiting for it.
    state->browser_events = events.subscribe();
  }

  // A browser with two tracked pages; "A" (session "SA") is active.
  void open_browser() {
    // The client is null because the drain only sorts events and updates the state. A test that
    // caused a command to be sent would have nothing to send it through.
    state->browser.emplace(rt, "ws://127.0.0.1:1/devtools/browser/x", nullptr);
    state->browser->add_page({"A", "SA", "https://a.test/", "", "page", std::nullopt, 1});
    // The false keeps "A" active, which the tests about logs, dialogs and frames depend on.
    state->browser->add_page_with_activation({"B", "SB", "https://b.test/", "", "page", std::nullopt, 2}, false);
  }

  void send(std::string method, Json params, std::optional<std::string> session = std::nullopt) {
    events.send(cdp::CdpEvent{std::move(method), std::move(params), std::move(session)});
  }

  ScopedEnv env;
  ScratchDir dir;
  runtime::Runtime rt{{.worker_threads = 1, .blocking_threads = 1}};
  // Declared before the state, so the subscription held there is destroyed before the broadcast it
  // belongs to. The capacity is the one named by the protocol code, so the test on lost events
  // overflows the size that code names.
  runtime::Broadcast<cdp::CdpEvent> events{cdp::kBroadcastCapacity};
  std::unique_ptr<DaemonState> state;
};

TEST_F(EventDrainTest, WithoutSubscriptionNothingHappens) {
  // The browser is opened all the same, so that the missing subscription is the only reason for
  // the empty result.
  state->browser_events.reset();
  open_browser();
  send("Runtime.consoleAPICalled", {{"type", "log"}, {"args", console_args("x")}}, "SA");
  DrainedEvents batch = state->drain_cdp_events();
  EXPECT_FALSE(batch.topology_changed());
  EXPECT_TRUE(state->event_tracker.console().empty());
}

// Covers the sorting of target events with one long sequence, drained once. Each letter stands for
// one target and its session is named after it, so a wrong entry in a list shows which event went
// astray.
TEST_F(EventDrainTest, TargetEventsBecomeTheBatch) {
  open_browser();
  send("Target.targetCreated", {{"targetInfo", target("A")}});                 // tracked already
  send("Target.targetCreated", {{"targetInfo", target("C")}});                 // created and attached
  send("Target.attachedToTarget", {{"sessionId", "SC"}, {"targetInfo", target("C")}});
  send("Target.targetCreated", {{"targetInfo", target("D")}});                 // created only
  // A page of the browser's own interface is not offered as a new tab, so "X" turns up in no list.
  send("Target.targetCreated", {{"targetInfo", target("X", "page", "chrome://newtab/")}});
  send("Target.targetInfoChanged", {{"targetInfo", target("E")}});             // unknown: a creation
  send("Target.targetInfoChanged", {{"targetInfo", target("B", "page", "https://b2.test/")}});
  // "D" was created earlier in the same batch. The change doesn't replace the creation: the target
  // is expected in both lists, and the new address comes with the change.
  send("Target.targetInfoChanged", {{"targetInfo", target("D", "page", "https://d2.test/")}});
  send("Target.attachedToTarget", {{"sessionId", "SF"}, {"targetInfo", target("F", "iframe")}});
  send("Target.attachedToTarget", {{"sessionId", "SW"}, {"targetInfo", target("W", "service_worker")}});
  send("Target.attachedToTarget", {{"sessionId", "SO"}, {"targetInfo", target("O", "browser")}});
  // The target's description can't be read, as its type is a number and its id is missing. The
  // session is real nevertheless, so "SM" is kept among the other sessions and not dropped.
  send("Target.attachedToTarget", {{"sessionId", "SM"}, {"targetInfo", {{"type", 5}}}});
  send("Target.attachedToTarget", {{"targetInfo", target("N")}});              // no session: ignored
  // Marks "SR" as the session of a running recording. The attachment on the next line would
  // otherwise look like an ordinary new page.
  state->capture_session->session = recording::CaptureSession{"R", "SR"};
  send("Target.attachedToTarget", {{"sessionId", "SR"}, {"targetInfo", target("R")}});  // the recorder's
  send("Target.targetDestroyed", {{"targetId", "B"}});
  // "SF" was attached in this very batch. Attachment and detachment are both reported and don't
  // cancel out, so whoever applies the batch has to deal with the pair.
  send("Target.detachedFromTarget", {{"sessionId", "SF"}});
  send("Target.targetDestroyed", {{"targetId", 7}});                           // malformed: ignored

  DrainedEvents batch = state->drain_cdp_events();
  auto ids = [](const std::vector<cdp::TargetInfo>& infos) {
    std::vector<std::string> out;
    for (const auto& info : infos) out.push_back(info.targetId);
    return out;
  };
  // "C" is absent because its attachment came after its creation: listing it here as well would
  // have it attached a second time. "E" is present although only a change was seen, since no page
  // of that id was known.
  EXPECT_EQ(ids(batch.created_targets), (std::vector<std::string>{"D", "E"}));
  EXPECT_EQ(ids(batch.changed_targets), (std::vector<std::string>{"B", "D"}));
  ASSERT_EQ(batch.attached_pages.size(), 1u);
  EXPECT_EQ(batch.attached_pages[0].session_id, "SC");
  EXPECT_EQ(batch.attached_iframes, (std::vector<std::pair<std::string, std::string>>{{"F", "SF"}}));
  ASSERT_EQ(batch.attached_workers.size(), 1u);
  EXPECT_EQ(batch.attached_workers[0].info.type, "service_worker");
  EXPECT_EQ(batch.other_attached_sessions, (std::vector<std::string>{"SO", "SM"}));
  EXPECT_EQ(batch.destroyed_targets, (std::vector<std::string>{"B"}));
  EXPECT_EQ(batch.detached_sessions, (std::vector<std::string>{"SF"}));
  // Says whether anything about targets or sessions happened at all, as opposed to the drain
  // without a subscription above.
  EXPECT_TRUE(batch.topology_changed());
}

TEST_F(EventDrainTest, OnlyTheActivePageIsLogged) {
  open_browser();
  testing::StreamFeed feed;
  // Gives the state a stream server, so that each accepted message can be checked twice: in the
  // event log and in what was sent to the dashboard.
  state->stream_server = feed.server;
  send("Runtime.consoleAPICalled", {{"type", "warning"}, {"args", console_args("front")}}, "SA");
  send("Runtime.consoleAPICalled", {{"type", "log"}, {"args", console_args("back")}}, "SB");
  // Without a session the message can't be assigned to a page, so it is dropped and not credited
  // to the active one.
  send("Runtime.consoleAPICalled", {{"args", console_args("nosession")}});
  // This call names no type, which is read as "log". Its arguments are joined with a blank, and a
  // value of type undefined is written by that name: "3 undefined".
  send("Runtime.consoleAPICalled", {{"args", Json::array({{{"type", "number"}, {"value", 3}},
                                                           {{"type", "undefined"}}})}},
       "SA");
  Json thrown = {{"timestamp", 1.0},
                 {"exceptionDetails", {{"text", "Uncaught"}, {"lineNumber", 4}, {"columnNumber", 2},
                                       {"exception", {{"type", "object"}, {"description", "Error: boom"}}}}}};
  send("Runtime.exceptionThrown", thrown, "SA");
  // Without a thrown object the general text is all there is. No line is given either, which the
  // dashboard receives as null, shown by the helper as -1.
  send("Runtime.exceptionThrown", {{"timestamp", 1.0}, {"exceptionDetails", {{"text", "plain"}}}}, "SA");
  send("Runtime.exceptionThrown", thrown, "SB");
  state->drain_cdp_events();

  const auto& console = state->event_tracker.console();
  // Four console calls were sent and two remain: the one from "SB" and the one without a session
  // are left out.
  ASSERT_EQ(console.size(), 2u);
  EXPECT_EQ(console[0].type, "warning");
  EXPECT_EQ(console[0].text, "front");
  EXPECT_EQ(console[1].type, "log");
  EXPECT_EQ(console[1].text, "3 undefined");
  EXPECT_EQ(console_seen(feed), (std::vector<std::string>{"warning:front", "log:3 undefined"}));
  const auto& errors = state->event_tracker.errors();
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].text, "Error: boom");
  EXPECT_EQ(errors[0].line, 4);
  EXPECT_EQ(errors[1].text, "plain");
  EXPECT_EQ(errors_seen(feed), (std::vector<std::string>{"Error: boom@4", "plain@-1"}));
}

// With automatic dismissal on, alert and beforeunload need no decision and are not recorded, while
// confirm and prompt wait for an answer. With it off, an alert waits too.
TEST_F(EventDrainTest, DialogsByAutoDismissal) {
  open_browser();
  struct Case {
    bool auto_dialog;
    std::string type;
    bool recorded;
  };
  for (const Case& c : std::vector<Case>{{true, "alert", false}, {true, "beforeunload", false},
                                         {true, "confirm", true}, {true, "prompt", true},
                                         {false, "alert", true}}) {
    // Cleared for every row, because a dialog left over from the row before would make a missing
    // one look recorded.
    state->pending_dialog.reset();
    state->auto_dialog = c.auto_dialog;
    send("Page.javascriptDialogOpening",
         {{"url", "https://a.test/"}, {"message", "sure?"}, {"type", c.type}, {"hasBrowserHandler", false},
          {"defaultPrompt", "p"}},
         "SA");
    state->drain_cdp_events();
    ASSERT_EQ(state->pending_dialog.has_value(), c.recorded) << c.type;
    if (c.recorded) {
      EXPECT_EQ(state->pending_dialog->dialog_type, c.type);
      EXPECT_EQ(state->pending_dialog->message, "sure?");
      EXPECT_EQ(state->pending_dialog->default_prompt, "p");
      EXPECT_EQ(state->pending_dialog->session_id, "SA");
    }
  }
  // The last row was recorded, so a dialog is still pending at this point and its closing has
  // something to clear.
  send("Page.javascriptDialogClosed", {{"result", true}, {"userInput", ""}}, "SA");
  state->drain_cdp_events();
  EXPECT_FALSE(state->pending_dialog);
}

TEST_F(EventDrainTest, RequestLogAndHarFollowTheNewestEntry) {
  open_browser();
  state->har_recording = true;
  state->request_tracking = true;
  // The header "N" has a number as its value, which is not valid for a header. The HAR entry must
  // keep the name with an empty value, while the tracked request keeps the JSON as it came.
  auto request = [&](std::string id, std::string url, std::string session = "SA") {
    send("Network.requestWillBeSent",
         {{"requestId", id}, {"type", "Document"}, {"wallTime", 10.5},
          {"request", {{"url", url}, {"method", "POST"}, {"headers", {{"A", "1"}, {"N", 2}}}, {"postData", "q"}}}},
         session);
  };
  auto response = [&](std::string id, int status, std::string mime, std::string session = "SA") {
    send("Network.responseReceived",
         {{"requestId", id},
          {"response", {{"status", status}, {"statusText", "S"}, {"mimeType", mime}, {"protocol", "h2"},
                        {"headers", {{"LOCATION", "/next"}}}, {"encodedDataLength", 12}}}},
         session);
  };
  // Both requests carry the id "r1", so each event that follows has to go to the newest entry of
  // that id. The 302 arrives while only the first exists, the 200 and the finish after the second
  // was added.
  request("r1", "https://a.test/start");  // a redirect chain: two entries, one id
  response("r1", 302, "text/html");
  request("r1", "https://a.test/next");
  response("r1", 200, "application/json");
  send("Network.loadingFinished", {{"requestId", "r1"}, {"timestamp", 3.0}, {"encodedDataLength", 99}}, "SA");
  request("r2", "https://a.test/fails");
  // This request fails before any response, so the entry gets status 0 and the text "Failed".
  send("Network.loadingFailed", {{"requestId", "r2"}, {"timestamp", 4.0}}, "SA");
  request("r3", "https://a.test/late");
  response("r3", 404, "text/plain");
  // Here the failure comes after a response. The 404 and its text are already known and must not
  // be overwritten.
  send("Network.loadingFailed", {{"requestId", "r3"}, {"errorText", "net::ERR_ABORTED"}}, "SA");
  request("r4", "https://frame.test/", "SI");  // an iframe not (yet) active
  // Set after the request from "SI" was sent but before the drain, which is when it counts. "SJ"
  // is accepted, "SI" is not, and its request r4 enters neither log.
  state->active_iframe_sessions = {"SJ"};
  request("r5", "https://frame.test/j", "SJ");
  DrainedEvents batch = state->drain_cdp_events();

  std::vector<HarEntry> har(state->har_entries.begin(), state->har_entries.end());
  // Two entries for r1 and one each for r2, r3 and r5 make five.
  ASSERT_EQ(har.size(), 5u);
  EXPECT_EQ(har[0].status, 302);
  // The header was sent as "LOCATION", so the lookup has to ignore case. The value is kept
  // relative, as no follow-up event in this test names the full address.
  EXPECT_EQ(har[0].redirect_url, "/next");
  EXPECT_EQ(har[1].status, 200);
  EXPECT_EQ(har[1].http_version, "HTTP/2.0");
  // The response announced 12 bytes and the finish reported 99. The later figure covers the whole
  // transfer and replaces the first.
  EXPECT_EQ(har[1].encoded_data_length, 99);
  EXPECT_EQ(har[1].finished_timestamp, 3.0);
  EXPECT_EQ(har[1].request_headers, (HeaderList{{"A", "1"}, {"N", ""}}));
  EXPECT_EQ(har[1].post_data, "q");
  EXPECT_EQ(har[1].request_body_size, 1);
  EXPECT_EQ(har[1].wall_time, 10.5);
  EXPECT_EQ(har[2].status, 0);
  EXPECT_EQ(har[2].status_text, "Failed");
  EXPECT_EQ(har[3].status, 404);
  EXPECT_EQ(har[3].status_text, "S");
  EXPECT_EQ(har[4].url, "https://frame.test/j");
  // A body can be fetched once its request has finished. Only r1 did: r2 and r3 failed, and r5 is
  // still under way.
  EXPECT_EQ(batch.response_bodies.size(), 1u);
  EXPECT_EQ(batch.response_bodies[0].second, "SA");

  std::vector<TrackedRequest> tracked(state->tracked_requests.begin(), state->tracked_requests.end());
  ASSERT_EQ(tracked.size(), 5u);
  EXPECT_EQ(tracked[0].status, 302);  // each response went to the newest entry of r1
  EXPECT_EQ(tracked[1].status, 200);
  EXPECT_EQ(tracked[1].mimeType, "application/json");
  EXPECT_EQ(tracked[1].headers, (Json{{"A", "1"}, {"N", 2}}));
  EXPECT_GT(tracked[1].timestamp, 0u);

  // Request r3 now finishes as well, which would normally ask for its body. In mode "none" it must
  // not, and the list stays empty.
  state->har_content_mode = HarContentMode::none;
  send("Network.loadingFinished", {{"requestId", "r3"}}, "SA");
  EXPECT_TRUE(state->drain_cdp_events().response_bodies.empty());
}

// Chromium's order for a redirect: each hop's ExtraInfo events may come
// before or after the hop's own events; the n-th of a request id is its n-th
// hop's.
TEST_F(EventDrainTest, RedirectsAndWireHeadersReachTheirHops) {
  open_browser();
  state->har_recording = true;
  // All requests here use the single id "r". Passing a redirect response makes the event do two
  // things: it completes the hop before it and opens a new one.
  auto request = [&](std::string url, std::optional<Json> redirect = std::nullopt) {
    Json params{{"requestId", "r"}, {"timestamp", 2.0}, {"request", {{"url", url}, {"headers", {{"UA", "x"}}}}}};
    if (redirect) params["redirectResponse"] = *redirect;
    send("Network.requestWillBeSent", std::move(params), "SA");
  };
  auto wire_request = [&](std::string host) {
    send("Network.requestWillBeSentExtraInfo", {{"requestId", "r"}, {"headers", {{"Host", host}}}}, "SA");
  };
  auto wire_response = [&](Json headers, std::string text) {
    send("Network.responseReceivedExtraInfo", {{"requestId", "r"}, {"headers", headers}, {"headersText", text}},
         "SA");
  };
  // No entry exists yet for these headers. They have to be held back until the request on the next
  // line creates the first hop, not discarded.
  wire_request("first.test");  // before its request
  request("https://a.test/start");
  wire_response({{"Location", "/next"}, {"Set-Cookie", "a=1\nb=2"}}, "HTTP/1.1 302 Found\r\n\r\n");
  // The answer to the first hop never gets an event of its own. It arrives inside the second
  // request, and status, text and end time of the first hop all come from here.
  request("https://a.test/next", Json{{"status", 302}, {"statusText", "Found"}, {"encodedDataLength", 40},
                                      {"headers", {{"Location", "/next"}}}});
  send("Network.responseReceived",
       {{"requestId", "r"}, {"response", {{"status", 200}, {"headers", Json::object()}, {"encodedDataLength", 30}}}},
       "SA");
  send("Network.dataReceived", {{"requestId", "r"}, {"dataLength", 5}}, "SA");
  send("Network.dataReceived", {{"requestId", "r"}, {"dataLength", 7}}, "SA");
  send("Network.loadingFinished", {{"requestId", "r"}, {"encodedDataLength", 40}}, "SA");
  // By now both hops exist, and the second has even finished. Counting settles where this belongs:
  // it is the second such event for "r", so it goes to the second hop.
  wire_request("second.test");  // after its hop's response
  wire_response({{"X", "y"}}, "HTTP/1.1 200 OK\r\nX: y\r\n\r\n");
  state->drain_cdp_events();

  std::vector<HarEntry> har(state->har_entries.begin(), state->har_entries.end());
  ASSERT_EQ(har.size(), 2u);
  EXPECT_EQ(har[0].status, 302);
  EXPECT_EQ(har[0].status_text, "Found");
  // The address is the full one of the request that followed, not the relative "/next" from the
  // header.
  EXPECT_EQ(har[0].redirect_url, "https://a.test/next");
  // A redirected hop has no finish event. Its end is the moment at which the next request started,
  // here 2.0.
  EXPECT_EQ(har[0].finished_timestamp, 2.0);
  EXPECT_EQ(har[0].decoded_body_size, 0);
  // A redirect hands no body to the page, so everything that was received counts as headers and
  // the decoded size stays 0.
  EXPECT_EQ(har[0].encoded_data_length, har[0].response_header_bytes);
  EXPECT_EQ(har[0].wire_request_headers, (HeaderList{{"Host", "first.test"}}));
  // Chromium joins repeated Set-Cookie headers with a line break. The value is split again, so
  // "a=1\nb=2" becomes two entries of the same name.
  EXPECT_EQ(har[0].wire_response_headers,
            (HeaderList{{"Location", "/next"}, {"Set-Cookie", "a=1"}, {"Set-Cookie", "b=2"}}));
  // The size is the length of the raw header text: 18 characters for "HTTP/1.1 302 Found" plus 4
  // for the two line ends.
  EXPECT_EQ(har[0].response_headers_size, 22);
  EXPECT_EQ(har[1].status, 200);
  EXPECT_EQ(har[1].wire_request_headers, (HeaderList{{"Host", "second.test"}}));
  EXPECT_EQ(har[1].wire_response_headers, (HeaderList{{"X", "y"}}));
  // The two chunks of 5 and 7 bytes add up to 12.
  EXPECT_EQ(har[1].decoded_body_size, 12);
  EXPECT_EQ(har[1].encoded_data_length, 40);
  // Of the 40 bytes of the whole transfer 30 had arrived with the response, which counts them as
  // headers and leaves 10 for the body on the wire.
  EXPECT_EQ(har[1].response_header_bytes, 30);
  EXPECT_EQ(har[1].request_headers, (HeaderList{{"UA", "x"}}));  // the protocol's own list stays
}

TEST_F(EventDrainTest, ScreencastFramesTheStreamLoopDidNotTakeWaitForAck) {
  open_browser();
  // The "sessionId" inside the parameters is the frame's number and has nothing to do with the
  // page's session in the last argument. Of these three only 7 is to be acknowledged: 8 belongs to
  // a page that is not active, and 1.5 is no whole number.
  send("Page.screencastFrame", {{"sessionId", 7}, {"data", ""}}, "SA");
  send("Page.screencastFrame", {{"sessionId", 8}, {"data", ""}}, "SB");
  send("Page.screencastFrame", {{"sessionId", 1.5}}, "SA");
  EXPECT_EQ(state->drain_cdp_events().screencast_acks, (std::vector<std::int64_t>{7}));
  // A stream server whose loop acknowledged frame 9 of "SA" leaves that and
  // older ones alone; a later frame is still acknowledged here.
  testing::StreamFeed feed;
  state->stream_server = feed.server;
  // Notes that frame 9 was already answered elsewhere. A second acknowledgement from the drain
  // would be one too many, so only 10 is left for it.
  feed.server->parts().coverage->note_ack("SA", 9);
  send("Page.screencastFrame", {{"sessionId", 9}, {"data", ""}}, "SA");
  send("Page.screencastFrame", {{"sessionId", 10}, {"data", ""}}, "SA");
  EXPECT_EQ(state->drain_cdp_events().screencast_acks, (std::vector<std::int64_t>{10}));
}

TEST_F(EventDrainTest, ConsoleMessagesAreLeftToABoundStreamLoop) {
  open_browser();
  testing::StreamFeed feed;
  state->stream_server = feed.server;
  // Says that the stream loop passes console messages on itself. If the drain sent them as well,
  // the dashboard would show each one twice. The event log is filled by the drain in either case.
  feed.server->parts().coverage->set_forwarding(true);
  send("Runtime.consoleAPICalled", {{"type", "log"}, {"args", console_args("once")}}, "SA");
  send("Runtime.exceptionThrown", {{"timestamp", 1.0}, {"exceptionDetails", {{"text", "plain"}}}}, "SA");
  state->drain_cdp_events();
  EXPECT_TRUE(feed.messages().empty());
  EXPECT_EQ(state->event_tracker.console().size(), 1u);
  EXPECT_EQ(state->event_tracker.errors().size(), 1u);
}

TEST_F(EventDrainTest, LagIsReportedWhileAHarCaptureRunsAndTheRestHandled) {
  const struct {
    bool har;
    std::string warning;
  } cases[] = {
      {false, ""},
      {true,
       "[corvane] Warning: CDP event buffer overflowed, 10 events dropped. Network requests may be missing "
       "from HAR output.\n"},
  };
  open_browser();
  for (const auto& c : cases) {
    state->har_recording = c.har;
    // Ten more than the 4096 events the broadcast holds, so the oldest ten, numbered 0 to 9, are
    // overwritten before the drain starts.
    for (int i = 0; i < 4096 + 10; ++i)
      send("Runtime.consoleAPICalled", {{"args", console_args(std::to_string(i))}}, "SA");
    ::testing::internal::CaptureStderr();
    DrainedEvents batch = state->drain_cdp_events();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.warning) << c.har;
    // The loss is counted with and without a capture. Only the warning depends on it, since the
    // count is what makes the apply compare its tabs with the browser.
    EXPECT_EQ(batch.events_lost, 10u);
    // Far more messages arrive than the event log keeps. The oldest make room, and the last one
    // sent, 4105, must be at the end.
    EXPECT_EQ(state->event_tracker.console().size(), kEventLogLimit);
    EXPECT_EQ(state->event_tracker.console().back().text, std::to_string(4096 + 9));
  }
}

TEST_F(EventDrainTest, ClosedBroadcastEndsTheSubscription) {
  open_browser();
  send("Target.targetDestroyed", {{"targetId", "A"}});
  // Closing doesn't discard what is already queued. The first drain still delivers the destruction
  // of "A", then finds the end and gives up the subscription, so the next drain has nothing to
  // read.
  events.close();
  EXPECT_EQ(state->drain_cdp_events().destroyed_targets, (std::vector<std::string>{"A"}));
  EXPECT_FALSE(state->browser_events);
  EXPECT_TRUE(state->drain_cdp_events().destroyed_targets.empty());
}

// A page waits for a navigation's answer from its main frame's start of a
// navigation to another document until that frame commits or stops.
TEST_F(EventDrainTest, APageWaitsForANavigationFromItsStartToItsMainFramesCommitOrStop) {
  open_browser();
  struct Event {
    std::string method;
    Json params;
    std::string session = "SA";
  };
  // The start in page "A" (session "SA") unless another frame and session are named.
  auto start = [](std::string url, std::string type, std::string frame = "A", std::string session = "SA") {
    // The main frame has the same id as the page's target, which is why "A" names both the page
    // and its frame, and a start in frame "F" counts as one in a child.
    return Event{"Page.frameStartedNavigating",
                 {{"frameId", frame}, {"url", url}, {"loaderId", "L2"}, {"navigationType", type}},
                 session};
  };
  const Event commit{"Page.frameNavigated", {{"frame", {{"id", "A"}, {"loaderId", "L2"}}}, {"type", "Navigation"}}};
  const Event stop{"Page.frameStoppedLoading", {{"frameId", "A"}}};
  // A child frame carries its parent's id. Neither this commit nor the stop below may end the wait
  // of the page around it.
  const Event child_commit{"Page.frameNavigated",
                           {{"frame", {{"id", "F"}, {"parentId", "A"}, {"loaderId", "L3"}}}, {"type", "Navigation"}}};
  const Event child_stop{"Page.frameStoppedLoading", {{"frameId", "F"}}};
  using Pending = std::map<std::string, std::string, std::less<>>;
  struct Case {
    std::string name;
    std::vector<Event> events;
    Pending pending;
  };
  const std::string x = "https://a.test/x";
  // The expected map goes from a page's session to the address it is heading for. A second start
  // replaces the first, so "a later one" ends with the address in y. Navigations within the
  // document add nothing, since no new document will be loaded, and neither does page "C", which
  // the browser doesn't track.
  const std::vector<Case> cases{
      {"another document", {start(x, "differentDocument")}, {{"SA", x}}},
      {"a reload", {start(x, "reload")}, {{"SA", x}}},
      {"a history step", {start(x, "historyDifferentDocument")}, {{"SA", x}}},
      {"a fragment", {start(x + "#part", "sameDocument")}, {}},
      {"a history step within the document", {start(x, "historySameDocument")}, {}},
      {"a child frame", {start(x, "differentDocument", "F")}, {}},
      {"committed", {start(x, "differentDocument"), commit}, {}},
      {"stopped", {start(x, "differentDocument"), stop}, {}},
      {"a child frame committed and stopped", {start(x, "differentDocument"), child_commit, child_stop}, {{"SA", x}}},
      {"a later one", {start(x, "differentDocument"), start("https://a.test/y", "reload")}, {{"SA", "https://a.test/y"}}},
      {"another tab", {start("https://b.test/x", "differentDocument", "B", "SB")}, {{"SB", "https://b.test/x"}}},
      {"an untracked page", {start("https://c.test/", "differentDocument", "C", "SC")}, {}},
  };
  for (const Case& c : cases) {
    state->navigating_pages.clear();
    // These events travel through a queue of their own and not through the broadcast. Each case
    // gets a new one, so that nothing unread can spill over, and 16 places are ample for the three
    // events of the longest case.
    auto queue = std::make_shared<cdp::SessionEvents::Queue>(16);
    state->document_events.emplace(queue);
    for (const Event& event : c.events)
      ASSERT_EQ(queue->try_send(std::make_shared<const cdp::CdpEvent>(
                    cdp::CdpEvent{event.method, event.params, event.session})),
                runtime::TrySend::sent);
    state->drain_cdp_events();
    EXPECT_EQ(state->navigating_pages, c.pending) << c.name;
  }
}

TEST(RequestIndexedLogTest, KeepsEveryEntryAndFindsTheNewestOfAnId) {
  HarLog log;
  for (std::string id : {"a", "b", "a", "c"}) {
    HarEntry entry;
    entry.request_id = id;
    // The number is the log's size before the push, so the addresses are a0, b1, a2 and c3, and
    // the two entries for "a" can be told apart.
    entry.url = id + std::to_string(log.size());
    log.push(std::move(entry));
  }
  // The pointer is taken before thousands of further entries are added, and compared again
  // afterwards. Code that holds on to an entry relies on growth not relocating it.
  const HarEntry* first_c = log.newest("c");
  for (int i = 0; i < 10000; ++i) {  // far past any ring's size
    HarEntry entry;
    entry.request_id = "n" + std::to_string(i);
    log.push(std::move(entry));
  }
  ASSERT_EQ(log.size(), 10004u);
  EXPECT_EQ(log.begin()->url, "a0");
  EXPECT_EQ(log.newest("a")->url, "a2");
  EXPECT_EQ(log.newest("c"), first_c);  // entries never move
  EXPECT_NE(log.newest("n9999"), nullptr);
  EXPECT_EQ(log.newest("x"), nullptr);
  // Clearing has to empty the index along with the entries, or a lookup would return an entry that
  // no longer exists.
  log.clear();
  EXPECT_EQ(log.newest("a"), nullptr);
  EXPECT_TRUE(log.empty());
}

TEST(TrafficHelpersTest, MimeTypesAndVersions) {
  struct Mime {
    const char* type;
    bool text;
  };
  // Parameters after the semicolon, surrounding blanks and case are ignored. A +json or +xml
  // ending is enough, even alone, but "application/xhtml" has no plus sign and fails. "text/" must
  // stand at the very start, so "xtext/html" fails too.
  for (const Mime& m : std::vector<Mime>{{"text/html; charset=utf-8", true}, {"application/json", true},
                                         {"application/ld+json", true}, {"Application/JavaScript", true},
                                         {"image/svg+xml", true}, {"image/png", false},
                                         {"application/octet-stream", false}, {"", false},
                                         {"  application/problem+json ; charset=utf-8", true}, {"+xml", true},
                                         {"application/graphql", true}, {"application/x-www-form-urlencoded", true},
                                         {"application/xhtml", false}, {"xtext/html", false}})
    EXPECT_EQ(har_mime_is_text(m.type), m.text) << m.type;
  struct Version {
    const char* protocol;
    const char* version;
  };
  // Names are compared as a whole and without regard to case. Near misses such as "h2c" or "h3-29"
  // are not taken for the version they resemble and fall back to HTTP/1.1, as does an empty name.
  for (const Version& v : std::vector<Version>{{"h2", "HTTP/2.0"}, {"H2", "HTTP/2.0"}, {"http/1.0", "HTTP/1.0"},
                                               {"h3", "HTTP/3.0"}, {"http/1.1", "HTTP/1.1"}, {"h2c", "HTTP/1.1"},
                                               {"h3-29", "HTTP/1.1"}, {"quic", "HTTP/1.1"}, {"", "HTTP/1.1"}})
    EXPECT_EQ(har_cdp_protocol_to_http_version(v.protocol), v.version) << v.protocol;
  EXPECT_EQ(parse_har_content_mode("all"), HarContentMode::all);
  // Unlike the names above, a mode must be written in lower case. The error repeats the input
  // unchanged and lists the valid choices.
  EXPECT_EQ(parse_har_content_mode("TEXT").error(), "Invalid HAR content mode 'TEXT'. Valid options: all, text, none");
}

}  // namespace
}  // namespace corvane::actions
