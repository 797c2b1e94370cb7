// Applying drained batches: against a scripted protocol peer for the failure
// paths and HAR bodies, and against a real Chromium for tabs, logs, dialogs
// and an event flood.

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "cli/src/native/actions/events/event_apply.hpp"
#include "cli/src/native/actions/state.hpp"
#include "cli/src/native/actions/webmcp/observation.hpp"
#include "cli/src/runtime/runtime.hpp"
#include "tests/support/browser_state.hpp"
#include "tests/support/fake_cdp_peer.hpp"
#include "tests/support/fixture_server.hpp"
#include "tests/support/scoped_env.hpp"

namespace corvane::actions {
namespace {

using testing::FakeCdpPeer;
using testing::ScopedEnv;
using testing::ScratchDir;

// Feeds batches of browser events to the daemon state and checks which tabs, logs, dialogs and HAR
// bodies result. The peer tests build a batch by hand, script the replies to the commands it
// triggers, and then read both the state and the frames the peer received. The browser tests let a
// real page raise the events and drain them until the state catches up. In both, the test thread
// blocks on the runtime, so the state is inspected only after an apply or drain has returned.
std::vector<std::string> methods_of(const std::vector<std::string>& frames) {
  std::vector<std::string> methods;
  for (const auto& frame : frames) {
    // Parsing with exceptions turned off yields a discarded value for bad JSON, which is not an
    // object and is therefore skipped. Replies carry no method and drop out as well, so the result
    // keeps just the commands, in the order of the frames.
    auto parsed = Json::parse(frame, nullptr, false);
    if (parsed.is_object() && parsed.contains("method")) methods.push_back(parsed["method"]);
  }
  return methods;
}

// Blanking needs a web address whose host the filter rejects. Of the seven rows only the one on
// evil.test qualifies. An empty string, about:blank, a data: address and text that is no address
// at all are left as they are, even with a filter set.
TEST(ShouldBlankExistingUrlTest, Table) {
  network::DomainFilter filter("allowed.test,*.ok.test");
  struct Case {
    const char* url;
    bool blank;
  };
  for (const Case& c : std::vector<Case>{{"", false},
                                         {"about:blank", false},
                                         {"https://allowed.test/x", false},
                                         {"https://a.ok.test/", false},
                                         {"https://evil.test/", true},
                                         {"not a url", false},
                                         {"data:text/html,hi", false}})
    EXPECT_EQ(should_blank_existing_url(c.url, filter), c.blank) << c.url;
}

class ApplyPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The variables for domains and tab pinning are cleared so that settings of the surrounding
    // shell can't restrict the state created on the next line. A test that wants restrictions sets
    // the filter itself.
    env.set("CORVANE_SOCKET_DIR", dir.path().string()).unset("CORVANE_ALLOWED_DOMAINS").unset("CORVANE_PIN_TAB");
    state = DaemonState::create();
    state->runtime = &rt;
    auto client = runtime::block_on(rt, cdp::CdpClient::connect_with_headers(rt.executor(), peer.ws_url()));
    ASSERT_TRUE(client) << client.error();
    state->browser.emplace(rt, peer.ws_url(), std::move(*client));
    // Page "A" is registered by hand with tab id 1, without any traffic to the peer. The counter
    // therefore has to be moved to 2 by hand too, or the next page to be registered could be given
    // an id already in use.
    state->browser->add_page({"A", "SA", "https://a.test/", "", "page", std::nullopt, 1});
    state->browser->next_tab_id = 2;
  }
  void TearDown() override {
    // Some tests end with the browser closed by the code under test, hence the check. The client
    // is closed while the runtime and the peer still exist, and before the state that owns it is
    // released.
    if (state->browser) runtime::block_on(rt, state->browser->client->close());
    state.reset();
  }

  // Runs the coroutine to its end on the runtime while the test thread waits. The batch is moved
  // in, so a test that wants to apply the same events twice must copy it first.
  Result<void> apply(DrainedEvents batch) { return runtime::block_on(rt, state->apply_drained_events(std::move(batch))); }

  void set_filter(std::string hosts) {
    state->domain_filter->value.emplace(hosts);
  }

  ScopedEnv env;
  ScratchDir dir;
  // Members are destroyed in reverse order, so the runtime and the peer, both declared before the
  // state, outlive it.
  runtime::Runtime rt{{.worker_threads = 2, .blocking_threads = 2}};
  FakeCdpPeer peer;
  std::unique_ptr<DaemonState> state;
};

// The peer fails `failing` and answers everything else with an empty result.
FakeCdpPeer::Handler failing(std::string failing) {
  // The name is captured by value because the handler is called long after this function has
  // returned. A message without an id expects no answer and gets none. An empty name matches no
  // real method, so failing("") makes a peer that answers every command with success.
  return [failing](const nlohmann::json& command, const std::string&) -> std::vector<std::string> {
    if (!command.contains("id")) return {};
    if (command.value("method", "") == failing) return {FakeCdpPeer::error_reply(command["id"], "nope")};
    return {FakeCdpPeer::reply(command["id"])};
  };
}

// Builds a batch with a single attached page. The last argument says whether the target is paused
// until it is told to run, which decides who prepares it while a fetch task exists.
DrainedEvents attached_page(std::string target_id, std::string session_id, std::string url,
                            bool waiting_for_debugger = false) {
  DrainedEvents batch;
  cdp::TargetInfo info{target_id, "page", "T", url, true, std::nullopt, std::nullopt};
  batch.attached_pages.push_back(AttachedTarget{info, session_id, waiting_for_debugger});
  return batch;
}

// Without a domain filter nothing depends on the network controls, so a page that can't be
// prepared costs only a warning and is left out of the tab list.
TEST_F(ApplyPeerTest, PreparationFailureWithoutRestrictionsWarnsAndGoesOn) {
  peer.on_command(failing("Network.enable"));
  DrainedEvents batch = attached_page("P", "SP", "https://p.test/");
  // The destruction of "A" travels in the same batch to show that the steps after the failed
  // preparation are still carried out.
  batch.destroyed_targets.push_back("A");
  ::testing::internal::CaptureStderr();
  auto applied = apply(std::move(batch));
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(applied) << applied.error();
  EXPECT_EQ(err, "Warning: failed to prepare attached page session: CDP error (Network.enable): nope\n");
  ASSERT_TRUE(state->browser);
  EXPECT_TRUE(state->browser->pages.empty());  // "A" destroyed, "P" never registered
}

// The same failure as in the test above, but with a filter set. A page whose requests can't be
// controlled would escape the restriction, so the apply fails and the whole browser is dropped.
TEST_F(ApplyPeerTest, PreparationFailureWithRestrictionsClosesTheBrowser) {
  set_filter("p.test");
  peer.on_command(failing("Network.enable"));
  DrainedEvents batch = attached_page("P", "SP", "https://p.test/");
  // A created target has to be attached before it can be used. "Q" would thus cause a
  // Target.attachToTarget, and the count of zero below shows that the batch stopped before
  // reaching it.
  batch.created_targets.push_back(cdp::TargetInfo{"Q", "page", "", "https://q.test/", false, std::nullopt, std::nullopt});
  auto applied = apply(std::move(batch));
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error(), "Failed to install browser network controls: CDP error (Network.enable): nope");
  EXPECT_FALSE(state->browser);
  EXPECT_EQ(std::ranges::count(methods_of(peer.received()), "Target.attachToTarget"), 0);  // rest dropped
}

// A target gone before its controls were installed needs none: the browser
// stays and the batch goes on, with or without restrictions. One the
// browser still lists fails the batch under restrictions as before.
TEST_F(ApplyPeerTest, ATargetThatIsGoneNeedsNoControls) {
  const cdp::TargetInfo gone{"Q", "page", "", "https://p.test/q", false, std::nullopt, std::nullopt};
  struct Case {
    std::string name;
    bool restricted;
    DrainedEvents batch;
    Json listed;  // Target.getTargets
    bool fails;
  };
  std::vector<Case> cases;
  // Two shapes of a vanished target, each without and with restrictions, make four cases that must
  // succeed. The unrestricted pair comes first because a filter, once set in the loop below, stays
  // set for the cases that follow.
  for (bool restricted : {false, true}) {
    DrainedEvents created;
    created.created_targets.push_back(gone);
    cases.push_back({"created, then gone", restricted, created, Json::array(), false});
    DrainedEvents destroyed = attached_page("Q", "SQ", "https://p.test/q");
    destroyed.destroyed_targets.push_back("Q");
    cases.push_back({"attached and destroyed in one batch", restricted, destroyed, Json::array(), false});
  }
  DrainedEvents created;
  created.created_targets.push_back(gone);
  cases.push_back({"created, still listed", true, created, Json::array({{{"targetId", "Q"}, {"type", "page"},
                                                                        {"title", ""}, {"url", ""}}}),
                   true});
  // In this order: only the last closes the browser.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name + (c.restricted ? ", restricted" : ""));
    ASSERT_TRUE(state->browser);
    if (c.restricted) set_filter("p.test");
    // The handler takes its own copy of the listed targets, since the peer keeps it until the next
    // one is installed and beyond the end of the loop.
    peer.on_command([listed = c.listed](const Json& command, const std::string&) -> std::vector<std::string> {
      if (!command.contains("id")) return {};
      const std::string method = command.value("method", "");
      // Attaching and every command bound to a session fail with the same message in all five
      // cases. Only the answer to Target.getTargets differs, so that list alone decides whether
      // the target counts as gone or as out of control.
      if (method == "Target.attachToTarget" || (method != "Target.getTargets" && command.contains("sessionId")))
        return {FakeCdpPeer::error_reply(command["id"], "No target with given id found")};
      if (method == "Target.getTargets") return {FakeCdpPeer::reply(command["id"], {{"targetInfos", listed}})};
      return {FakeCdpPeer::reply(command["id"])};
    });
    ::testing::internal::CaptureStderr();
    auto applied = apply(std::move(c.batch));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(!applied, c.fails) << (applied ? "" : applied.error());
    EXPECT_EQ(!state->browser, c.fails);
    if (c.fails) continue;
    // The vanished target must not be registered, and "A" must neither be lost nor stop being the
    // active page.
    ASSERT_EQ(state->browser->pages.size(), 1u);  // "A" alone
    EXPECT_EQ(state->browser->active_target_id().value_or(""), "A");
    if (c.restricted) EXPECT_EQ(err, "");
    // Nothing is sent to a session the batch saw go.
    for (const auto& frame : peer.received())
      EXPECT_NE(Json::parse(frame, nullptr, false).value("sessionId", ""), "SQ") << frame;
  }
}

// The page arrives already showing an address that the filter rejects. It is still registered and
// given its controls, but sent to a blank page before it may run on.
TEST_F(ApplyPeerTest, AttachedPageOnADisallowedSiteIsBlankedAndResumed) {
  set_filter("allowed.test");
  peer.on_command(failing(""));
  ASSERT_TRUE(apply(attached_page("P", "SP", "https://evil.test/")));
  ASSERT_EQ(state->browser->pages.size(), 2u);
  // The tab list records the blank address, not the one the target was attached with, so later
  // commands don't take the page to be on the rejected site.
  EXPECT_EQ(state->browser->pages[1].url, "about:blank");
  EXPECT_EQ(state->browser->pages[1].tab_id, 2u);
  EXPECT_EQ(state->browser->active_target_id().value_or(""), "A");  // a page the engine did not open stays behind
  // Frames reach the peer on another thread, so the test waits for them to come in before it takes
  // the list. The loop below checks presence only and says nothing about their order.
  ASSERT_TRUE(peer.wait_received(10));
  auto methods = methods_of(peer.received());
  for (const char* expected : {"Page.enable", "Runtime.enable", "Network.enable", "Target.setAutoAttach",
                               "Page.addScriptToEvaluateOnNewDocument", "Runtime.evaluate", "Fetch.enable",
                               "Page.navigate", "Runtime.runIfWaitingForDebugger"})
    EXPECT_NE(std::ranges::find(methods, expected), methods.end()) << expected;
}

TEST_F(ApplyPeerTest, WhileTheFetchTaskRunsItOwnsControlsAndResume) {
  set_filter("allowed.test");
  peer.on_command(failing(""));
  // The task only has to exist and stay unfinished, so it sleeps for an hour, far longer than the
  // test. The lambda must capture nothing: its closure is a temporary that is gone after this
  // statement, while the coroutine lives on.
  state->fetch_task = runtime::spawn(rt.executor(), []() -> boost::asio::awaitable<void> {
    boost::asio::steady_timer forever(co_await boost::asio::this_coro::executor, std::chrono::hours(1));
    co_await forever.async_wait(boost::asio::use_awaitable);
  }());
  // True marks the page as held at its start. Together with the running task this means that its
  // controls and its resumption are not the business of the apply.
  DrainedEvents batch = attached_page("P", "SP", "https://allowed.test/", true);
  batch.attached_iframes.emplace_back("F", "SF");
  batch.other_attached_sessions.push_back("SO");
  ASSERT_TRUE(apply(std::move(batch)));
  // Bookkeeping is not handed over: the iframe's session and the page are entered in the state
  // although no command goes out for them.
  EXPECT_EQ(state->iframe_sessions.at("F"), "SF");
  EXPECT_EQ(state->browser->pages.size(), 2u);
  // Targets held for the task are prepared by the task alone.
  auto methods = methods_of(peer.received());
  for (const char* owned : {"Page.enable", "Fetch.enable", "Runtime.runIfWaitingForDebugger",
                            "Page.addScriptToEvaluateOnNewDocument", "DOM.enable", "Accessibility.enable"})
    EXPECT_EQ(std::ranges::find(methods, owned), methods.end()) << owned;

  // A page the engine attached itself is not held for the task: it is
  // prepared here, controls included.
  ASSERT_TRUE(apply(attached_page("Q", "SQ", "https://allowed.test/q")));
  // The record is read again after the second apply. Since the first check found none of these
  // methods, their presence now can only come from page "Q", which was attached without being
  // held.
  methods = methods_of(peer.received());
  for (const char* prepared : {"Page.enable", "Fetch.enable", "Page.addScriptToEvaluateOnNewDocument"})
    EXPECT_NE(std::ranges::find(methods, prepared), methods.end()) << prepared;
  // Ends the sleeping task before TearDown closes the client and releases the state.
  state->fetch_task.reset();
}

TEST_F(ApplyPeerTest, WhileTheFetchTaskRunsUnrestrictedTargetsGetTheirDomainsHere) {
  // The task resumed them at once without a command; their domains follow here.
  peer.on_command(failing(""));
  // The same idle task as in the test above. What differs is that no filter is set, so the batch
  // below must lead to commands even though its page is marked as held.
  state->fetch_task = runtime::spawn(rt.executor(), []() -> boost::asio::awaitable<void> {
    boost::asio::steady_timer forever(co_await boost::asio::this_coro::executor, std::chrono::hours(1));
    co_await forever.async_wait(boost::asio::use_awaitable);
  }());
  DrainedEvents batch = attached_page("P", "SP", "https://p.test/", true);
  batch.attached_iframes.emplace_back("F", "SF");
  ASSERT_TRUE(apply(std::move(batch)));
  EXPECT_EQ(state->browser->pages.size(), 2u);
  // Frames are grouped by session because the page and the iframe need mostly the same methods,
  // and a flat list couldn't tell which of the two got them. Commands to the browser itself end up
  // under the empty key.
  std::map<std::string, std::vector<std::string>> by_session;
  for (const auto& frame : peer.received()) {
    auto command = Json::parse(frame, nullptr, false);
    if (command.is_object()) by_session[command.value("sessionId", "")].push_back(command.value("method", ""));
  }
  for (const char* session : {"SP", "SF"})
    for (const char* method : {"Page.enable", "Runtime.enable", "Network.enable", "Target.setAutoAttach"})
      EXPECT_NE(std::ranges::find(by_session[session], method), by_session[session].end()) << session << method;
  EXPECT_NE(std::ranges::find(by_session["SF"], "DOM.enable"), by_session["SF"].end());
  // Intercepting requests serves the domain filter, and without one the page must not be slowed or
  // paused by it.
  EXPECT_EQ(std::ranges::find(by_session["SP"], "Fetch.enable"), by_session["SP"].end());
  state->fetch_task.reset();
}

// Both calls run against a peer that rejects WebMCP.enable. The second must return the recorded
// error, which the counts prove: each of the two methods reached the peer once, not twice.
TEST_F(ApplyPeerTest, WebMcpObservationRunsOncePerPageUntilThePageGoes) {
  peer.on_command(failing("WebMCP.enable"));
  state->webmcp_enabled = true;
  auto observe = [&] { return runtime::block_on(rt, enable_webmcp_events(*state)); };
  auto first = observe();
  auto second = observe();
  ASSERT_FALSE(first);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), first.error());  // the recorded outcome, not a second try
  auto methods = methods_of(peer.received());
  EXPECT_EQ(std::ranges::count(methods, "Page.getFrameTree"), 1);
  EXPECT_EQ(std::ranges::count(methods, "WebMCP.enable"), 1);

  DrainedEvents gone;
  gone.destroyed_targets.push_back("A");
  ASSERT_TRUE(apply(std::move(gone)));
  // Outcomes are stored by session, while the batch names the target. Destroying "A" must
  // therefore find its session "SA" and remove that entry, or the record would outlive its page.
  EXPECT_FALSE(state->webmcp.enable_results.contains("SA"));
}

TEST_F(ApplyPeerTest, HarBodiesByModeAndSize) {
  // Three MiB is above the limit for a single body, so this one is refused for its size although
  // its type is text.
  const std::string big(3 * 1024 * 1024, 'x');
  peer.on_command([&](const nlohmann::json& command, const std::string&) -> std::vector<std::string> {
    if (!command.contains("id")) return {};
    if (command["method"] == "Network.getResponseBody") {
      // The body is derived from the request id, so an entry that received another request's body
      // would be noticed.
      std::string id = command["params"]["requestId"];
      return {FakeCdpPeer::reply(command["id"], {{"body", id == "big" ? big : "body of " + id},
                                                 {"base64Encoded", id == "img"}})};
    }
    return {FakeCdpPeer::reply(command["id"])};
  });
  state->har_recording = true;
  DrainedEvents batch;
  for (auto [id, mime] : std::vector<std::pair<std::string, std::string>>{
           {"json", "application/json"}, {"img", "image/png"}, {"big", "text/plain"}}) {
    HarEntry entry;
    entry.request_id = id;
    entry.mime_type = mime;
    state->har_entries.push(std::move(entry));
    // No session is named for the body, only the request id.
    batch.response_bodies.emplace_back(id, std::nullopt);
  }
  // Copied before the first apply moves the batch away, so that the same three requests can be
  // offered again under another mode.
  DrainedEvents again = batch;
  ASSERT_TRUE(apply(std::move(batch)));
  EXPECT_EQ(state->har_entries.newest("json")->body, "body of json");
  EXPECT_FALSE(state->har_entries.newest("img")->body);  // "text" mode skips images
  EXPECT_FALSE(state->har_entries.newest("big")->body);  // over 2 MiB
  // Only stored bodies count towards the total: 12 bytes for "body of json", nothing for the two
  // that were refused.
  EXPECT_EQ(state->har_body_bytes, std::string("body of json").size());

  state->har_content_mode = HarContentMode::all;
  // In mode "all" the image's type no longer keeps it out, so the total has to. Three bytes are
  // left, and "body of img" doesn't fit.
  state->har_body_bytes = kHarBodyTotalLimit - 3;  // no room left
  ASSERT_TRUE(apply(std::move(again)));
  EXPECT_FALSE(state->har_entries.newest("img")->body);
}

TEST_F(ApplyPeerTest, LostEventsReconcileTheTabsWithTheBrowser) {
  peer.on_command([](const nlohmann::json& command, const std::string&) -> std::vector<std::string> {
    if (!command.contains("id")) return {};
    const std::string method = command["method"];
    if (method == "Target.getTargets") {
      // The browser's list is the truth here. It lacks "A", which must go, has the unknown page
      // "N", which must be attached, and a service worker "W", which is no tab and must not become
      // one.
      Json infos = Json::array({{{"targetId", "N"}, {"type", "page"}, {"title", "new"}, {"url", "https://n.test/"}},
                                {{"targetId", "W"}, {"type", "service_worker"}, {"title", ""}, {"url", ""}}});
      return {FakeCdpPeer::reply(command["id"], {{"targetInfos", infos}})};
    }
    if (method == "Target.attachToTarget") return {FakeCdpPeer::reply(command["id"], {{"sessionId", "SN"}})};
    return {FakeCdpPeer::reply(command["id"])};
  });
  DrainedEvents batch;
  // The batch names no target at all. The loss count alone has to make the apply ask the browser,
  // since any creation or destruction may have been among the dropped events.
  batch.events_lost = 5000;
  ASSERT_TRUE(apply(std::move(batch)));
  ASSERT_EQ(state->browser->pages.size(), 1u);  // "A" is gone, "N" attached
  EXPECT_EQ(state->browser->pages[0].target_id, "N");
  EXPECT_EQ(state->browser->pages[0].session_id, "SN");
}

// ---- against a real Chromium -----------------------------------------------

class ApplyBrowserTest : public testing::BrowserStateTest {
 protected:
  void SetUp() override {
    // The route is in place before the browser is attached, so no page can ask for it too early.
    server.route("/", [](const testing::FixtureRequest&) {
      return testing::FixtureResponse::html("<html><title>home</title><body>home</body></html>");
    });
    // A fatal failure inside attach() ends only that call, so it is checked here before anything
    // touches the browser. The drain that follows takes in the events of attaching, and tests
    // start from a settled tab list.
    ASSERT_NO_FATAL_FAILURE(attach());
    ASSERT_TRUE(drain());
  }

  Result<Json> send(std::string method, Json params, std::optional<std::string> session = std::nullopt) {
    return runtime::block_on(rt, state->browser->client->send_command(std::move(method), std::move(params),
                                                                       std::move(session)));
  }
  Result<Json> evaluate(const std::string& session, std::string expression) {
    // The user gesture lets a script call window.open without being stopped by the popup blocker.
    return send("Runtime.evaluate", {{"expression", std::move(expression)}, {"userGesture", true}}, session);
  }
  std::string active_session() { return state->browser->active_session_id().value_or(""); }
  bool tracks(const std::string& target_id) {
    return std::ranges::any_of(state->browser->pages, [&](const auto& p) { return p.target_id == target_id; });
  }
  // Asks the browser itself which pages exist. Compared with manager_pages() it shows tabs that
  // are tracked but gone as well as tabs that exist but were missed. Sets are used because the two
  // sides may list them in different orders.
  std::set<std::string> browser_pages() {
    std::set<std::string> ids;
    auto listed = send("Target.getTargets", Json::object());
    for (const auto& info : (*listed)["targetInfos"])
      if (info["type"] == "page") ids.insert(info["targetId"].get<std::string>());
    return ids;
  }
  std::set<std::string> manager_pages() {
    std::set<std::string> ids;
    for (const auto& page : state->browser->pages) ids.insert(page.target_id);
    return ids;
  }
};

TEST_F(ApplyBrowserTest, TabsLogsAndDialogs) {
  // A tab created behind the manager's back appears in the background, and
  // goes when closed.
  const std::string first = state->browser->active_target_id().value_or("");
  // Created through the protocol and not by a page, so the tab has no opener. That is what sets it
  // apart from the popup further down, which becomes the active page.
  auto created = send("Target.createTarget", {{"url", server.url("/")}});
  ASSERT_TRUE(created) << created.error();
  std::string tab = (*created)["targetId"];
  ASSERT_TRUE(drain_until([&] { return tracks(tab); }));
  EXPECT_EQ(state->browser->active_target_id().value_or(""), first);

  // A popup the page opens itself takes its place.
  std::size_t before = state->browser->pages.size();
  ASSERT_TRUE(evaluate(active_session(), "window.open('" + server.url("/") + "?popup'); 1"));
  ASSERT_TRUE(drain_until([&] { return state->browser->pages.size() == before + 1; }));
  // A new page is appended, so being active means that the index points at the last entry.
  EXPECT_EQ(state->browser->active_index, state->browser->pages.size() - 1);

  ASSERT_TRUE(send("Target.closeTarget", {{"targetId", tab}}));
  ASSERT_TRUE(drain_until([&] { return !tracks(tab); }));
  EXPECT_EQ(manager_pages(), browser_pages());

  // Console messages and page errors of the active page reach their logs.
  const std::string page = active_session();
  // The error is thrown from a timer because one thrown directly would come back in the answer to
  // the evaluation and not as an uncaught exception. The warning is logged before it, so once the
  // error has arrived the console entry must be there too.
  ASSERT_TRUE(evaluate(page, "console.warn('hello', 42); setTimeout(() => { throw new Error('boom'); }, 0); 1"));
  ASSERT_TRUE(drain_until([&] { return !state->event_tracker.errors().empty(); }));
  ASSERT_FALSE(state->event_tracker.console().empty());
  EXPECT_EQ(state->event_tracker.console().back().type, "warning");
  EXPECT_EQ(state->event_tracker.console().back().text, "hello 42");
  EXPECT_NE(state->event_tracker.errors().back().text.find("Error: boom"), std::string::npos);

  // A confirm waits for the dialog command; its closing clears it.
  ASSERT_TRUE(evaluate(page, "setTimeout(() => confirm('sure?'), 0); 1"));
  // confirm() blocks the page's script until it is answered. Starting it from a timer lets the
  // evaluation return first, and the test can then drain until the dialog shows up.
  ASSERT_TRUE(drain_until([&] { return state->pending_dialog.has_value(); }));
  EXPECT_EQ(state->pending_dialog->dialog_type, "confirm");
  EXPECT_EQ(state->pending_dialog->message, "sure?");
  EXPECT_EQ(state->pending_dialog->session_id, page);
  // The command is sent straight through the client, so the pending dialog is not cleared by
  // sending it, only by the closing event that the next drain brings.
  ASSERT_TRUE(send("Page.handleJavaScriptDialog", {{"accept", true}}, page));
  ASSERT_TRUE(drain_until([&] { return !state->pending_dialog.has_value(); }));
}

TEST_F(ApplyBrowserTest, FloodIsSurvivedWithTheTabsAndDialogIntact) {
  const std::string first = active_session();
  const std::string first_target = state->browser->active_target_id().value_or("");
  auto created = send("Target.createTarget", {{"url", server.url("/")}});
  ASSERT_TRUE(created) << created.error();
  std::string noisy = (*created)["targetId"];
  ASSERT_TRUE(drain_until([&] { return tracks(noisy); }));
  std::string noisy_session;
  // Both pages are looked up by target id, as the test needs the session of the noisy one and the
  // position of the first. The first is then made the active page, so that its dialog is the one
  // to be kept.
  for (std::size_t i = 0; i < state->browser->pages.size(); ++i) {
    if (state->browser->pages[i].target_id == noisy) noisy_session = state->browser->pages[i].session_id;
    if (state->browser->pages[i].target_id == first_target) state->browser->active_index = i;
  }

  // Before the flood: a dialog on the active page, a new tab, a closed tab.
  ASSERT_TRUE(evaluate(first, "setTimeout(() => confirm('under flood'), 0); 1"));
  auto quiet = send("Target.createTarget", {{"url", "about:blank"}});
  ASSERT_TRUE(quiet);
  std::string late = (*quiet)["targetId"];
  // Gives the dialog and the new tab time to raise their events. Nothing is drained here on
  // purpose: the events must still be waiting when the flood pushes them out.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  state->har_recording = true;  // the lag is reported while a capture runs
  // The 20000 messages come from the background tab, because the active page's script is blocked
  // by its dialog and could not answer an evaluation.
  auto flood = evaluate(noisy_session, "for (let i = 0; i < 20000; i++) console.log('line ' + i); 1");
  ASSERT_TRUE(flood) << flood.error();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  ::testing::internal::CaptureStderr();
  auto drained = drain();
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(drained) << drained.error();
  EXPECT_NE(err.find("[corvane] Warning: CDP event buffer overflowed, "), std::string::npos) << err;
  EXPECT_NE(err.find(" events dropped. Network requests may be missing from HAR output.\n"), std::string::npos);
  // The tab was created before the flood and is not drained until after it, so it has to be found
  // even if its own events were among those dropped.
  EXPECT_TRUE(tracks(late));
  ASSERT_TRUE(state->pending_dialog);
  EXPECT_EQ(state->pending_dialog->message, "under flood");
  EXPECT_EQ(manager_pages(), browser_pages());
  // Dismisses the dialog so that the page is not left blocked when the browser is shut down.
  ASSERT_TRUE(send("Page.handleJavaScriptDialog", {{"accept", false}}, first));
}

}  // namespace
}  // namespace corvane::actions
