// The request-interception task: paused requests, authentication challenges
// and auto-attached targets, against a scripted peer and a real Chromium.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "cli/src/native/actions/tasks/fetch_task.hpp"
#include "cli/src/native/actions/tasks/network_controls.hpp"
#include "cli/src/native/browser/wait_until.hpp"
#include "cli/src/native/network/filter_script.hpp"
#include "cli/src/util/process.hpp"
#include "tests/cpp/actions/task_fixtures.hpp"
#include "tests/support/fixture_server.hpp"
#include "tests/support/scoped_env.hpp"

namespace corvane::actions {
namespace {

using corvane::testing::FakeCdpPeer;
using corvane::testing::FixtureRequest;
using corvane::testing::FixtureResponse;
using task_tests::eventually;

// Checks how paused requests, authentication challenges and newly attached targets are answered,
// from single functions up to a real browser. The peer tests send protocol events to the running
// task through a scripted peer and then read which commands came back, on which session and in
// what order. The browser tests let Chromium load pages from a local fixture server, once through
// a proxy. Filter, routes, headers and credentials live in shared state behind locks, and a test
// sets them before sending the events they should affect. Answers arrive asynchronously, so the
// tests poll for a number of commands before they compare contents.
TEST(RouteUrlMatches, PatternLanguage) {
  struct Case {
    const char* pattern;
    const char* url;
    bool matches;
  } cases[] = {
      {"*", "https://a.test/x", true},
      {"/api/", "https://a.test/v1/api/x", true},
      {"/API/", "https://a.test/v1/api/x", false},
      {"", "https://a.test/", true},
      {"https://a.test/*", "https://a.test/x?y", true},
      {"https://a.test/*", "http://a.test/x", false},
      {"*.png", "https://a.test/i.png", true},
      {"*.png", "https://a.test/i.png?v=1", false},
      {"**/api/*", "https://a.test/api/x", true},
      {"https://*.b.test/*", "https://x.y.b.test/p", true},
      {"a?c", "abc", false},
      {"a?c", "xa?cx", true},
      {"ab*ab", "ab", false},
      {"***", "anything", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(network::route_url_matches(c.pattern, c.url), c.matches) << c.pattern << " vs " << c.url;
}

// One AuthAnswers object remembers which pair it gave for which key, so offering the same pair for
// the same key again means it was refused. Without that memory a server that rejects the pair
// would be answered with it endlessly.
TEST(AuthAnswers, RepeatedChallengeWithTheSamePairIsCancelled) {
  AuthAnswers answers;
  HttpCredentials alice{"alice", "pw1"};
  HttpCredentials other{"alice", "pw2"};
  struct Step {
    // Session and request id are joined by a newline, so equal request ids on two sessions stay
    // separate keys.
    std::string key;
    std::optional<HttpCredentials> credentials;
    const char* response;
  } steps[] = {
      {"s\nr1", std::nullopt, "CancelAuth"},
      {"s\nr1", alice, "ProvideCredentials"},
      {"s\nr1", alice, "CancelAuth"},          // the pair was refused once already
      {"s\nr1", other, "ProvideCredentials"},  // new credentials get their try
      {"s\nr2", alice, "ProvideCredentials"},  // another request
      {"t\nr1", alice, "ProvideCredentials"},  // same id on another session
  };
  // The rows share one object and run in order: the third is cancelled only because the second
  // already handed out the same pair.
  for (const auto& step : steps) {
    Json response = answers.respond(step.key, step.credentials);
    EXPECT_EQ(response["response"], step.response) << step.key;
    // The first row has no credentials, so the optional may be dereferenced only when a pair was
    // provided.
    if (response["response"] == "ProvideCredentials") {
      EXPECT_EQ(response["username"], step.credentials->username);
      EXPECT_EQ(response["password"], step.credentials->password);
    }
  }
}

// A mistyped or absent member must give an empty value instead of an exception, since the fields
// come straight from the event's JSON.
TEST(PausedRequestFromEvent, ToleratesMissingAndMistypedMembers) {
  cdp::CdpEvent full{"Fetch.requestPaused",
                     Json{{"requestId", "R"}, {"resourceType", "Document"},
                          {"request", {{"url", "https://a.test/"}, {"headers", {{"A", "1"}}}}}},
                     "S"};
  auto request = paused_request_from_event(full);
  EXPECT_EQ(request.request_id, "R");
  EXPECT_EQ(request.url, "https://a.test/");
  EXPECT_EQ(request.resource_type, "Document");
  EXPECT_EQ(request.session_id, "S");
  EXPECT_EQ(request.request_headers, (Json{{"A", "1"}}));

  // The id is a number, the headers are a string, and both the url and the session are absent.
  cdp::CdpEvent broken{"Fetch.requestPaused", Json{{"requestId", 5}, {"request", {{"headers", "x"}}}}, std::nullopt};
  auto empty = paused_request_from_event(broken);
  EXPECT_EQ(empty.request_id, "");
  EXPECT_EQ(empty.url, "");
  EXPECT_EQ(empty.session_id, "");
  // Unusable headers leave the optional empty, which differs from a request that has an empty
  // header object.
  EXPECT_FALSE(empty.request_headers);
}

// Fixture for the scripted peer. Its setters write shared state by blocking on the runtime until
// the lock is granted, and its readers look at everything the peer has received since the test
// began.
class FetchTaskPeerTest : public task_tests::PeerStateTest {
 protected:
  // Without a session the event goes out at browser level, as target attachments do in these
  // tests.
  void send_event(std::string_view method, Json params, std::optional<std::string> session = std::nullopt) {
    peer.send_text(FakeCdpPeer::event(method, params, std::move(session)));
  }
  void set(SharedLocked<std::optional<HttpCredentials>>& slot, HttpCredentials value) {
    auto write = slot->lock.write();
    // The guard must live until the end of the function, because it holds the write lock while the
    // value is replaced.
    auto guard = runtime::block_on(rt, std::move(write));
    slot->value = std::move(value);
  }
  void set_filter(std::string joined) {
    auto write = state->domain_filter->lock.write();
    auto guard = runtime::block_on(rt, std::move(write));
    // The filter is built from a comma-joined host list. An empty string still leaves a filter in
    // place, which is not the same as having none.
    state->domain_filter->value.emplace(joined);
  }
  // The methods the peer read on `session`, in order.
  std::vector<std::string> methods_on(const std::string& session) const {
    std::vector<std::string> methods;
    for (const auto& text : peer.received()) {
      // With exceptions switched off, text that is not JSON becomes a discarded value, which the
      // object test below skips.
      auto command = Json::parse(text, nullptr, false);
      if (command.is_object() && command.value("sessionId", "") == session)
        methods.push_back(command.value("method", ""));
    }
    return methods;
  }
  // The count covers the whole test so far, not the time since the last call, so later waits must
  // pass a running total.
  bool wait_for(std::string_view method, std::size_t count = 1) {
    return eventually([&] { return commands(method).size() >= count; });
  }
  // The target id is the session name with "T-" in front, so a test can tell which target a close
  // command names. By default the target is held at its start, waiting for the debugger.
  static Json attached(std::string session, std::string type, bool waiting = true) {
    return Json{{"sessionId", session},
                {"waitingForDebugger", waiting},
                {"targetInfo",
                 {{"targetId", "T-" + session}, {"type", type}, {"title", ""}, {"url", "https://a.test/"}}}};
  }
};

// Checks both ends of starting the task: repeated starts on one connection leave a single task,
// and a start without a browser leaves none.
TEST_F(FetchTaskPeerTest, NoBrowserStartsNoTaskAndRestartKeepsOne) {
  state->start_fetch_handler();
  ASSERT_TRUE(state->fetch_task);
  // A restart on the same connection keeps the running task: a request
  // paused right after it is answered once, never also by a second task.
  constexpr std::size_t kRestarts = 10;
  // Each round restarts, pauses one request and waits for the running total of answers, so round 3
  // needs three of them.
  for (std::size_t round = 1; round <= kRestarts; ++round) {
    state->start_fetch_handler();
    send_event("Fetch.requestPaused",
               {{"requestId", "R" + std::to_string(round)}, {"request", {{"url", "https://a.test/"}}}});
    ASSERT_TRUE(wait_for("Fetch.continueRequest", round));
  }
  // A second task's duplicate answer could come late, so the exact count is taken only after a
  // pause.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(commands("Fetch.continueRequest").size(), kRestarts);

  // The browser is moved into a local, which empties the state's slot but keeps the object alive
  // to the end of the test.
  auto browser = std::exchange(state->browser, std::nullopt);
  state->start_fetch_handler();
  EXPECT_FALSE(state->fetch_task);
}

// The challenge's source picks the credentials: a server gets the site pair, a proxy gets the
// proxy pair, and any other source is cancelled rather than shown either.
TEST_F(FetchTaskPeerTest, EachCredentialAnswersOnlyItsOwnChallenger) {
  set(state->http_credentials, {"site-user", "site-pw"});
  set(state->proxy_credentials, {"proxy-user", "proxy-pw"});
  state->start_fetch_handler();
  struct Case {
    const char* source;
    const char* response;
    // Null marks the row in which no user name is expected.
    const char* username;
  } cases[] = {{"Server", "ProvideCredentials", "site-user"},
               {"Proxy", "ProvideCredentials", "proxy-user"},
               {"Elsewhere", "CancelAuth", nullptr}};
  std::size_t sent = 0;
  for (const auto& c : cases) {
    // Each source gets its own request id, so the rule about repeated challenges does not
    // interfere until the id is reused on purpose below.
    send_event("Fetch.authRequired",
               {{"requestId", std::string("A-") + c.source}, {"authChallenge", {{"source", c.source}}}}, "S1");
    // The running total is raised first, so back() on the next line is the answer to this very
    // challenge.
    ASSERT_TRUE(wait_for("Fetch.continueWithAuth", ++sent)) << c.source;
    Json command = commands("Fetch.continueWithAuth").back();
    EXPECT_EQ(command["sessionId"], "S1");
    EXPECT_EQ(command["params"]["requestId"], std::string("A-") + c.source);
    const Json& answer = command["params"]["authChallengeResponse"];
    EXPECT_EQ(answer["response"], c.response) << c.source;
    if (c.username) { EXPECT_EQ(answer["username"], c.username); }
  }
  // The same request challenged again with the same pair: cancelled.
  send_event("Fetch.authRequired", {{"requestId", "A-Server"}, {"authChallenge", {{"source", "Server"}}}}, "S1");
  ASSERT_TRUE(wait_for("Fetch.continueWithAuth", ++sent));
  // The whole object is compared, which also shows that a cancelled answer carries no user name or
  // password.
  EXPECT_EQ(commands("Fetch.continueWithAuth").back()["params"]["authChallengeResponse"],
            (Json{{"response", "CancelAuth"}}));
}

// Sends six requests through filter, routes and origin headers together and checks which of the
// three possible commands answers each.
TEST_F(FetchTaskPeerTest, PausedRequestsAreDecidedByFilterRoutesAndHeaders) {
  set_filter("a.test");
  {
    auto write = state->routes->lock.write();
    auto guard = runtime::block_on(rt, std::move(write));
    // This route applies to scripts only and aborts. The event says "Script", so the type must
    // match regardless of case.
    state->routes->value.push_back({"*/blocked.js", {"script"}, std::nullopt, true});
    // An empty type list puts no limit on the type, so the XHR below is answered by this route
    // with status 201.
    state->routes->value.push_back({"*/mock", {}, network::RouteResponse{201, "hi", "text/plain", {}}, false});
  }
  {
    auto write = state->origin_headers->lock.write();
    auto guard = runtime::block_on(rt, std::move(write));
    // The key is an origin, scheme and host without a path, so the headers reach every request to
    // that origin that is continued.
    state->origin_headers->value["https://a.test"] = {{"X-Extra", "1"}};
  }
  state->start_fetch_handler();
  // A blocked document is answered with a response of its own, while a blocked image and a data:
  // document are failed.
  struct Case {
    const char* url;
    const char* type;
    const char* answer;
  } cases[] = {
      {"https://evil.test/", "Document", "Fetch.fulfillRequest"},
      {"https://evil.test/x.png", "Image", "Fetch.failRequest"},
      {"data:text/html,hi", "Document", "Fetch.failRequest"},
      {"https://a.test/blocked.js", "Script", "Fetch.failRequest"},
      {"https://a.test/mock", "XHR", "Fetch.fulfillRequest"},
      {"https://a.test/page", "Document", "Fetch.continueRequest"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    send_event("Fetch.requestPaused",
               {{"requestId", "R" + std::to_string(i)},
                {"resourceType", cases[i].type},
                {"request", {{"url", cases[i].url}, {"headers", {{"x-extra", "page"}, {"Accept", "*/*"}}}}}},
               "S1");
  }
  // The six answers are spread over three methods, so their sum tells when the task is done.
  ASSERT_TRUE(eventually([&] {
    return commands("Fetch.fulfillRequest").size() + commands("Fetch.failRequest").size() +
               commands("Fetch.continueRequest").size() >=
           std::size(cases);
  }));
  // Answers are looked up by request id, so the checks do not depend on the order in which they
  // arrived.
  std::map<std::string, Json> by_request;
  for (const char* method : {"Fetch.fulfillRequest", "Fetch.failRequest", "Fetch.continueRequest"})
    for (auto& command : commands(method)) by_request[command["params"]["requestId"].get<std::string>()] = command;
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(by_request["R" + std::to_string(i)]["method"], cases[i].answer) << cases[i].url;
  EXPECT_EQ(by_request["R0"]["params"]["responseCode"], 403);
  // The two failures differ in their reason: an aborting route reports "Failed", the domain filter
  // "BlockedByClient".
  EXPECT_EQ(by_request["R3"]["params"]["errorReason"], "Failed");
  EXPECT_EQ(by_request["R1"]["params"]["errorReason"], "BlockedByClient");
  EXPECT_EQ(by_request["R4"]["params"]["responseCode"], 201);
  // The protocol carries bodies in base64, and "hi" encodes to "aGk=".
  EXPECT_EQ(by_request["R4"]["params"]["body"], "aGk=");
  // The page's own header of the same name gives way to the origin's.
  EXPECT_EQ(by_request["R5"]["params"]["headers"],
            (Json::array({{{"name", "Accept"}, {"value", "*/*"}}, {{"name", "X-Extra"}, {"value", "1"}}})));
}

// An unanswered paused request would hang its page, so a burst larger than the event buffers must
// still be answered in full.
TEST_F(FetchTaskPeerTest, PausedRequestsAreNeverLost) {
  // More events than the broadcast holds, some on a session whose events
  // have a small queue of their own: every one is answered.
  auto session_queue = state->browser->client->subscribe_session("S-queued");
  state->start_fetch_handler();
  // Odd numbers go to the session with its own queue and even ones to the plain session, 2250
  // events each.
  constexpr int kEvents = 4500;
  for (int i = 0; i < kEvents; ++i)
    send_event("Fetch.requestPaused", {{"requestId", "R" + std::to_string(i)}, {"request", {{"url", "https://a.test/"}}}},
               i % 2 ? "S-queued" : "S-plain");
  // Searching the raw text avoids parsing thousands of messages at every poll.
  auto answered = [&] {
    return std::ranges::count_if(peer.received(),
                                 [](const std::string& text) { return text.find("Fetch.continueRequest") != text.npos; });
  };
  EXPECT_TRUE(eventually([&] { return answered() >= kEvents; }, std::chrono::seconds(120))) << answered();
}

// Walks through the kinds of targets and the exact commands each gets before it is resumed. One
// running total of resumes links the steps: 2, then 3, 6 and 7.
TEST_F(FetchTaskPeerTest, AttachedTargetsArePreparedBeforeTheyRun) {
  state->start_fetch_handler();
  // Without a filter or credentials: resumed at once, nothing enabled.
  send_event("Target.attachedToTarget", attached("IF", "iframe"));
  send_event("Target.attachedToTarget", attached("POP", "page"));
  ASSERT_TRUE(wait_for("Runtime.runIfWaitingForDebugger", 2));
  EXPECT_EQ(methods_on("IF"), (std::vector<std::string>{"Runtime.runIfWaitingForDebugger"}));
  EXPECT_EQ(methods_on("POP"), (std::vector<std::string>{"Runtime.runIfWaitingForDebugger"}));

  set_filter("");  // a filter whose list is empty: interception, no script
  send_event("Target.attachedToTarget", attached("PG", "page"));
  ASSERT_TRUE(wait_for("Runtime.runIfWaitingForDebugger", 3));
  // The order matters: the resume comes last, so that interception is requested before the page
  // can send anything.
  EXPECT_EQ(methods_on("PG"),
            (std::vector<std::string>{"Page.enable", "Runtime.enable", "Network.enable", "WebMCP.enable",
                                      "Target.setAutoAttach", "Fetch.enable", "Runtime.runIfWaitingForDebugger"}));

  send_event("Target.attachedToTarget", attached("SH", "shared_worker"));
  send_event("Target.attachedToTarget", attached("SW", "service_worker"));
  send_event("Target.attachedToTarget", attached("DW", "worker"));
  ASSERT_TRUE(wait_for("Runtime.runIfWaitingForDebugger", 6));
  EXPECT_EQ(methods_on("SH"), (std::vector<std::string>{"Fetch.enable", "Runtime.runIfWaitingForDebugger"}));
  EXPECT_EQ(methods_on("SW"), (std::vector<std::string>{"Fetch.enable", "Runtime.runIfWaitingForDebugger"}));
  // A dedicated worker's requests pause on its page's session.
  EXPECT_EQ(methods_on("DW"), (std::vector<std::string>{"Runtime.runIfWaitingForDebugger"}));

  // Not for this task: the recorder's attachment, a page the engine attached
  // itself, an attachment without a session id. A target of unknown kind is
  // only resumed.
  {
    // This slot is guarded by an ordinary mutex, so the test locks it directly. The stored target
    // id equals the one attached("REC", ...) produces, which is how the task recognizes the
    // recorder's target.
    std::lock_guard lock(state->capture_session->mutex);
    state->capture_session->session = recording::CaptureSession{"T-REC", std::nullopt};
  }
  send_event("Target.attachedToTarget", attached("REC", "page"));
  // The false says that this page is not held for the debugger, so there is nothing to prepare or
  // resume.
  send_event("Target.attachedToTarget", attached("OWN", "page", false));
  send_event("Target.attachedToTarget", Json{{"targetInfo", attached("X", "page")["targetInfo"]}});
  send_event("Target.attachedToTarget", Json{{"sessionId", "ODD"}, {"targetInfo", "garbage"}});
  // Of the four attachments only ODD adds a resume, which takes the total from six to seven.
  ASSERT_TRUE(wait_for("Runtime.runIfWaitingForDebugger", 7));
  EXPECT_EQ(methods_on("ODD"), (std::vector<std::string>{"Runtime.runIfWaitingForDebugger"}));
  EXPECT_TRUE(methods_on("REC").empty());
  EXPECT_TRUE(methods_on("OWN").empty());
}

// A shared worker gets the browser's loaders when its script arrives, often
// before its interception: under a filter its own network agent blocks the
// other hosts before it runs, and a worker that cannot have that is closed.
// A service worker gets the filter script in its scope before it runs.
TEST_F(FetchTaskPeerTest, WorkersAreConfinedBeforeTheyRun) {
  set_filter("a.test,*.b.test");
  // Each command succeeds except the block list on session OLD, which stands for a worker whose
  // browser does not accept that command.
  peer.on_command([](const Json& command, const std::string&) -> std::vector<std::string> {
    std::uint64_t id = command.value("id", 0);
    if (command.value("method", "") == "Network.setBlockedURLs" && command.value("sessionId", "") == "OLD")
      return {FakeCdpPeer::error_reply(id, "Invalid parameters")};
    return {FakeCdpPeer::reply(id)};
  });
  state->start_fetch_handler();
  send_event("Target.attachedToTarget", attached("SH", "shared_worker"));
  send_event("Target.attachedToTarget", attached("SW", "service_worker"));
  send_event("Target.attachedToTarget", attached("OLD", "shared_worker"));
  // SH and SW are resumed and OLD is closed, so two resumes and one close end the wait.
  ASSERT_TRUE(wait_for("Runtime.runIfWaitingForDebugger", 2) && wait_for("Target.closeTarget"));
  EXPECT_EQ(methods_on("SH"), (std::vector<std::string>{"Network.enable", "Network.setBlockedURLs", "Fetch.enable",
                                                         "Runtime.runIfWaitingForDebugger"}));
  EXPECT_EQ(methods_on("SW"), (std::vector<std::string>{"Fetch.enable", "Runtime.evaluate",
                                                         "Runtime.runIfWaitingForDebugger"}));
  // The sequence stops at the refused command: OLD gets neither interception nor a resume, so its
  // code never runs.
  EXPECT_EQ(methods_on("OLD"), (std::vector<std::string>{"Network.enable", "Network.setBlockedURLs"}));
  EXPECT_EQ(commands("Target.closeTarget").at(0)["params"]["targetId"], "T-OLD");
  // SH and OLD are sent the same patterns, so it does not matter whose command came first.
  EXPECT_EQ(commands("Network.setBlockedURLs").at(0)["params"],
            network::worker_block_patterns({"a.test", "*.b.test"}));
}

// The browser stops an idle worker and starts it again on its old session,
// held for the debugger, in a new scope: it is prepared again each time,
// until its session detaches. A page's revival is not the task's.
TEST_F(FetchTaskPeerTest, AWorkerStartedAgainIsPreparedAgain) {
  set_filter("a.test");
  state->start_fetch_handler();
  send_event("Target.attachedToTarget", attached("SW", "service_worker"));
  send_event("Target.attachedToTarget", attached("PG", "page"));
  ASSERT_TRUE(wait_for("Runtime.runIfWaitingForDebugger", 2));
  const std::vector<std::string> prepared{"Fetch.enable", "Runtime.evaluate", "Runtime.runIfWaitingForDebugger"};
  ASSERT_EQ(methods_on("SW"), prepared);
  const auto page_methods = methods_on("PG");

  // The page and the worker account for two resumes, so the worker's second start makes three and
  // its third makes four.
  for (std::size_t start = 2; start <= 3; ++start) {
    send_event("Inspector.targetCrashed", Json::object(), "SW");
    send_event("Inspector.targetReloadedAfterCrash", Json::object(), "SW");
    ASSERT_TRUE(wait_for("Runtime.runIfWaitingForDebugger", start + 1)) << start;
  }
  // Each start must repeat the full preparation, because a new scope holds nothing of the script
  // run in the old one: three starts give nine commands.
  std::vector<std::string> thrice;
  for (int i = 0; i < 3; ++i) thrice.insert(thrice.end(), prepared.begin(), prepared.end());
  EXPECT_EQ(methods_on("SW"), thrice);
  EXPECT_EQ(commands("Runtime.evaluate").back()["params"]["expression"],
            network::domain_filter_script({"a.test"}));

  // None of the next three events may cause a command: a page revives, the worker's session
  // detaches, then a revival arrives for the detached session.
  send_event("Inspector.targetReloadedAfterCrash", Json::object(), "PG");
  send_event("Target.detachedFromTarget", Json{{"sessionId", "SW"}, {"targetId", "T-SW"}});
  send_event("Inspector.targetReloadedAfterCrash", Json::object(), "SW");
  // A later attachment shows that the events before it were read.
  send_event("Target.attachedToTarget", attached("DW", "worker"));
  // Four resumes came before, so the fifth belongs to DW.
  ASSERT_TRUE(wait_for("Runtime.runIfWaitingForDebugger", 5));
  EXPECT_EQ(methods_on("SW"), thrice);
  EXPECT_EQ(methods_on("PG"), page_methods);
}

// The session ends while a frame's preparation still waits for the replies
// to the commands it sent at once: the cancellation reaches each of them on
// its way out, and the teardown touches nothing that is already gone.
TEST_F(FetchTaskPeerTest, AnEndWhileAPreparationWaitsForItsRepliesIsClean) {
  set_filter("a.test");
  peer.on_command([](const Json& command, const std::string&) -> std::vector<std::string> {
    // Withholding the replies for PG keeps its preparation waiting, while other commands are
    // answered so that the start itself goes through.
    if (command.value("sessionId", "") == "PG") return {};  // held back
    return {FakeCdpPeer::reply(command.value("id", 0))};
  });
  state->start_fetch_handler();
  send_event("Target.attachedToTarget", attached("PG", "page"));
  // The resume shows up although no earlier command on PG was answered, so the commands are
  // written without waiting for one another.
  ASSERT_TRUE(wait_for("Runtime.runIfWaitingForDebugger"));
}

// Expected lists are put together as allowed hosts first and the four blocked schemes after.
// Comparing JSON arrays respects order, so swapping the two groups fails the test.
TEST(WorkerBlockPatterns, AllowTheListedHostsAndBlockOtherWebAddresses) {
  auto allow = [](const char* pattern) { return Json{{"urlPattern", pattern}, {"block", false}}; };
  auto block = [](const char* pattern) { return Json{{"urlPattern", pattern}, {"block", true}}; };
  const Json web_blocked[] = {block("http://*:*/*"), block("https://*:*/*"), block("ws://*:*/*"),
                              block("wss://*:*/*")};
  struct Case {
    std::vector<std::string> hosts;
    std::vector<Json> allowed;
  };
  // A wildcard host yields two allow patterns, so "*.b.test" gives 2 + 4 = 6 entries. Brackets,
  // colons and plus signs in a host get a backslash, or they would be read as pattern syntax.
  const Case cases[] = {
      {{"a.test"}, {allow("*://a.test:*/*")}},
      {{"*.b.test"}, {allow("*://b.test:*/*"), allow("*://*.b.test:*/*")}},  // the domain itself too
      {{"a.test", "x-y_z.test"}, {allow("*://a.test:*/*"), allow("*://x-y_z.test:*/*")}},
      {{"[::1]", "a+b.test"}, {allow(R"(*://\[\:\:1\]:*/*)"), allow(R"(*://a\+b.test:*/*)")}},  // syntax escaped
  };
  for (const auto& c : cases) {
    Json expected = Json::array();
    for (const auto& pattern : c.allowed) expected.push_back(pattern);
    for (const auto& pattern : web_blocked) expected.push_back(pattern);
    EXPECT_EQ(network::worker_block_patterns(c.hosts), (Json{{"urlPatterns", expected}})) << c.hosts.at(0);
  }
}

// A target whose controls failed never runs without them: a frame is cut off
// from the network (closing it would close its tab), any other target and a
// frame that cannot be cut off are closed. A frame held at its start has no
// document for the script yet; the script registered for its first one covers it.
TEST_F(FetchTaskPeerTest, FailedControlsCutFramesOffAndCloseOtherTargets) {
  set_filter("a.test");
  // Each session name selects one failure: NET cannot enable its network agent, EVAL and CUT throw
  // inside the script, HELD has no execution context yet, and CUT can be neither cut off nor
  // closed. FINE succeeds throughout.
  peer.on_command([](const Json& command, const std::string&) -> std::vector<std::string> {
    std::uint64_t id = command.value("id", 0);
    const std::string method = command.value("method", "");
    const std::string session = command.value("sessionId", "");
    if (method == "Network.enable" && session == "NET") return {FakeCdpPeer::error_reply(id, "no network")};
    // A script that throws still gets a successful reply, with the error in exceptionDetails, so
    // checking only for error replies would miss this failure.
    if (method == "Runtime.evaluate" && (session == "EVAL" || session == "CUT"))
      return {FakeCdpPeer::reply(id, {{"exceptionDetails", {{"text", "Uncaught"}}}})};
    if (method == "Runtime.evaluate" && session == "HELD")
      return {FakeCdpPeer::error_reply(id, "Cannot find default execution context")};
    if (method == "Network.emulateNetworkConditions" && session == "CUT")
      return {FakeCdpPeer::error_reply(id, "gone")};
    // The close command names its target in the parameters, so it is matched by target id instead
    // of session.
    if (method == "Target.closeTarget" && command["params"]["targetId"] == "T-CUT")
      return {FakeCdpPeer::error_reply(id, "cannot close")};
    return {FakeCdpPeer::reply(id)};
  });
  state->start_fetch_handler();
  ::testing::internal::CaptureStderr();
  for (const auto& [session, type] : {std::pair{"NET", "page"}, {"EVAL", "iframe"}, {"CUT", "iframe"},
                                      {"HELD", "iframe"}, {"FINE", "page"}})
    send_event("Target.attachedToTarget", attached(session, type));
  // The totals follow from the failures: NET and CUT are closed, EVAL and CUT are cut off, and all
  // five targets are resumed.
  bool settled = wait_for("Target.closeTarget", 2) && wait_for("Network.emulateNetworkConditions", 2) &&
                 wait_for("Runtime.runIfWaitingForDebugger", 5) &&
                 eventually([&] { return methods_on("FINE").size() >= 9; });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the last replies and their lines
  // The capture is ended before the assertion, which could leave the test early, and the text then
  // explains a failure.
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(settled) << err;
  const std::string prefix = "Failed to apply browser network controls to auto-attached target: ";
  EXPECT_NE(err.find(prefix + "CDP error (Network.enable): no network\n"), std::string::npos) << err;
  EXPECT_NE(err.find(prefix + "Failed to apply domain filter to the current execution context: Uncaught\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("Failed to cut auto-attached frame T-CUT off the network: "
                     "CDP error (Network.emulateNetworkConditions): gone\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("Failed to close auto-attached target T-CUT: CDP error (Target.closeTarget): cannot close\n"),
            std::string::npos)
      << err;
  // HELD's error is expected for a frame without a document, so it must not be reported as a
  // failure.
  EXPECT_EQ(err.find("Cannot find default execution context"), std::string::npos) << err;
  // Every preparation is written with its resume (a held renderer answers
  // only once it runs); what failed is contained after.
  EXPECT_EQ(methods_on("NET").back(), "Runtime.runIfWaitingForDebugger");
  // The cut follows the resume on the same session, and no close is expected for EVAL because the
  // cut succeeded.
  EXPECT_EQ(methods_on("EVAL").back(), "Network.emulateNetworkConditions");
  EXPECT_EQ(commands("Network.emulateNetworkConditions").at(0)["params"]["offline"], true);
  std::set<std::string> closed;  // each attachment is prepared on its own
  for (const auto& command : commands("Target.closeTarget")) closed.insert(command["params"].value("targetId", ""));
  EXPECT_EQ(closed, (std::set<std::string>{"T-NET", "T-CUT"}));
  // Nothing after the resume means that HELD was not cut off.
  EXPECT_EQ(methods_on("HELD").back(), "Runtime.runIfWaitingForDebugger");
  EXPECT_EQ(methods_on("FINE").size(), 9u);  // five enables, Fetch.enable, the script added and run, resume
}

// The hosts are written into the script as a JSON array, and the placeholder they replace must be
// gone entirely.
TEST(DomainFilterScript, EmbedsTheHostList) {
  std::string script = network::domain_filter_script({"a.test", "*.b.test"});
  EXPECT_NE(script.find(R"(const allowed = ["a.test","*.b.test"];)"), std::string::npos);
  EXPECT_EQ(script.find("__HOSTS__"), std::string::npos);
}

// --- real Chromium -----------------------------------------------------------

std::string basic(std::string_view user, std::string_view password) {
  // The Authorization value the browser sends for the pair.
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string in = std::string(user) + ":" + std::string(password), out;
  // Three bytes become four characters. "ada:s3cret" has 10 bytes, so three full groups leave the
  // single "t", which gives "dA==" and 16 characters in all.
  for (std::size_t i = 0; i < in.size(); i += 3) {
    // The cast keeps a byte of 0x80 or more from turning negative and filling the upper bits with
    // ones.
    unsigned n = static_cast<unsigned char>(in[i]) << 16;
    if (i + 1 < in.size()) n |= static_cast<unsigned char>(in[i + 1]) << 8;
    if (i + 2 < in.size()) n |= static_cast<unsigned char>(in[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    // A last group of two bytes ends in one "=", a group of one byte in two.
    out += i + 1 < in.size() ? kAlphabet[(n >> 6) & 63] : '=';
    out += i + 2 < in.size() ? kAlphabet[n & 63] : '=';
  }
  return "Basic " + out;
}

// The header makes the browser treat the 401 as a Basic challenge. The body is what the page shows
// once the challenge is cancelled.
FixtureResponse challenge() {
  FixtureResponse response = FixtureResponse::html("<p>denied</p>", 401);
  response.headers.emplace_back("WWW-Authenticate", "Basic realm=\"fixture\"");
  return response;
}

// Fixture for real Chromium: it sets credentials, turns on interception and reads the text of the
// loaded page.
class FetchTaskBrowserTest : public task_tests::ChromiumStateTest {
 protected:
  void set_credentials(SharedLocked<std::optional<HttpCredentials>>& slot, HttpCredentials value) {
    auto write = slot->lock.write();
    auto guard = runtime::block_on(rt, std::move(write));
    slot->value = std::move(value);
  }
  // Interception with challenges on the active page, as the launch installs it.
  void intercept_with_auth() {
    auto session = state->browser->active_session_id();
    // A failed assertion here leaves only this helper; the calling test carries on with the
    // failure recorded.
    ASSERT_TRUE(session);
    auto op = network::install_domain_filter_fetch(*state->browser->client, *session, true);
    auto installed = runtime::block_on(rt, std::move(op));
    ASSERT_TRUE(installed) << installed.error();
  }
  std::string body_text() {
    // A document may have no body, so the expression falls back to an empty string instead of
    // throwing.
    auto text = page_command("Runtime.evaluate", {{"expression", "document.body ? document.body.innerText : ''"},
                                                  {"returnByValue", true}});
    // If the command fails its error text is returned, so the comparison in the test shows what
    // went wrong.
    return text ? (*text)["result"].value("value", "") : text.error();
  }
  Result<Json> navigate(std::string url) {
    auto op = state->browser->navigate(std::move(url), browser::WaitUntil::Load);
    return runtime::block_on(rt, std::move(op));
  }
};

TEST_F(FetchTaskBrowserTest, BasicAuthPageLoadsAndRefusedCredentialsDoNotLoop) {
  start();
  corvane::testing::FixtureServer server;
  server.route("/protected", [](const FixtureRequest& request) {
    if (request.header("Authorization") == basic("ada", "s3cret")) return FixtureResponse::text("secret page");
    return challenge();
  });
  server.route("/always", [](const FixtureRequest&) { return challenge(); });
  set_credentials(state->http_credentials, {"ada", "s3cret"});
  state->start_fetch_handler();
  // The task is started before interception is turned on, since a request that pauses with no one
  // to answer it would stay paused.
  intercept_with_auth();

  auto loaded = navigate(server.url("/protected"));
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(body_text(), "secret page");

  // A server that refuses every answer gets the pair once, then the
  // challenge is cancelled and its page shows.
  auto refused = navigate(server.url("/always"));
  ASSERT_TRUE(refused) << refused.error();
  EXPECT_EQ(body_text(), "denied");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // One request goes out without the pair and one with it, so more than two would mean the refused
  // pair was sent again. The pause above gives such a loop time to show.
  EXPECT_LE(server.count("/always"), 2u);
}

// A tinyproxy of our own on a free loopback port that asks for BasicAuth.
class Tinyproxy {
 public:
  // Writes the configuration, starts the program and returns only once the port accepts
  // connections, or with an error. The returned object owns the process.
  static Result<std::unique_ptr<Tinyproxy>> start(const std::filesystem::path& dir, std::string user,
                                                  std::string password) {
    std::uint16_t port = free_port();
    auto config = dir / "tinyproxy.conf";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the proxy reads it.
    std::ofstream(config) << "Port " << port << "\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\nLogLevel Warning\n"
                          << "BasicAuth " << user << " " << password << "\n";
    util::SpawnOptions options;
    // With -d the program stays in the foreground, so the spawned child is the proxy itself and
    // can be ended by a signal.
    options.argv = {"/usr/bin/tinyproxy", "-d", "-c", config.string()};
    options.stdin_mode = util::Stdio::null;
    options.stdout_mode = util::Stdio::null;
    options.stderr_mode = util::Stdio::null;
    auto child = util::spawn(options);
    if (!child) return fail(child.error().message());
    // The constructor is private, so make_unique cannot be used. From here on the destructor ends
    // the process, also when the wait below fails.
    std::unique_ptr<Tinyproxy> proxy(new Tinyproxy(std::move(*child), port));
    if (!eventually([&] { return accepts(port); })) return fail("tinyproxy did not start");
    return proxy;
  }
  ~Tinyproxy() { child_.kill(SIGTERM); }
  std::uint16_t port() const { return port_; }

 private:
  Tinyproxy(util::ChildProcess child, std::uint16_t port) : child_(std::move(child)), port_(port) {}
  // The port in the address is zero, which asks the kernel to choose a free one; getsockname then
  // reads the choice. The socket is closed so that the proxy can bind the same port.
  static std::uint16_t free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
  }
  // Tries one connection and closes it at once, as start() only needs to know that someone is
  // listening.
  static bool accepts(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
  }
  util::ChildProcess child_;
  std::uint16_t port_;
};

TEST_F(FetchTaskBrowserTest, ProxyChallengeIsAnsweredWithProxyCredentials) {
  // Declared before the proxy, the directory is destroyed after it, so the configuration outlives
  // the process.
  corvane::testing::ScratchDir dir;
  auto proxy = Tinyproxy::start(dir.path(), "proxyuser", "proxypw");
  ASSERT_TRUE(proxy) << proxy.error();
  corvane::testing::TestChromium::Options options;
  // Chromium normally goes straight to loopback addresses. The <-loopback> entry removes that
  // exception; without it the fixture server would be reached directly and the proxy would never
  // ask.
  options.extra_args = {"--proxy-server=http://127.0.0.1:" + std::to_string((*proxy)->port()),
                        "--proxy-bypass-list=<-loopback>"};
  start(options);
  corvane::testing::FixtureServer server;
  server.route("/via-proxy", [](const FixtureRequest&) { return FixtureResponse::text("through the proxy"); });
  // Site credentials are not for the proxy: without the proxy's own pair
  // the challenge is cancelled.
  set_credentials(state->http_credentials, {"proxyuser", "proxypw"});
  state->start_fetch_handler();
  intercept_with_auth();
  (void)navigate(server.url("/via-proxy"));
  EXPECT_NE(body_text(), "through the proxy");
  // A count of zero shows that the request stopped at the proxy, and not merely that the page
  // looked different.
  EXPECT_EQ(server.count("/via-proxy"), 0u);

  // The pair is set while the task is running, so credentials must be looked up at each challenge
  // and not once at the start.
  set_credentials(state->proxy_credentials, {"proxyuser", "proxypw"});
  auto loaded = navigate(server.url("/via-proxy"));
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(body_text(), "through the proxy");
  // The refused attempt never got past the proxy, so the server has seen exactly the one request
  // that was let through.
  EXPECT_EQ(server.count("/via-proxy"), 1u);
}

}  // namespace
}  // namespace corvane::actions
