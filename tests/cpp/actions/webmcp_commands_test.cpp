// The WebMCP commands, event application and response context against a
// scripted protocol peer: a browser without the WebMCP domain, other
// backends, and events the drain applies.

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/src/native/actions/events/event_drain.hpp"
#include "cli/src/native/actions/state.hpp"
#include "cli/src/native/actions/webmcp/context_step.hpp"
#include "cli/src/native/actions/webmcp/observation.hpp"
#include "cli/src/native/actions/webmcp/webmcp_commands.hpp"
#include "cli/src/native/browser/time_limit.hpp"
#include "cli/src/native/webmcp/tool_values.hpp"
#include "cli/src/runtime/runtime.hpp"
#include "tests/cpp/actions/task_fixtures.hpp"
#include "tests/support/fake_cdp_peer.hpp"

namespace corvane::actions {
namespace {

using corvane::testing::FakeCdpPeer;

// The peer's error text for the refused enabling. The tests expect it back word for word behind
// the prefix "CDP error (WebMCP.enable): ".
constexpr const char* kMissing = "'WebMCP.enable' wasn't found";

// A browser without the WebMCP domain, whose page is at a loopback address.
std::vector<std::string> without_webmcp(const nlohmann::json& command, const std::string&) {
  // A message without an id is no command that could be answered, so the peer stays silent.
  if (!command.contains("id")) return {};
  const std::string method = command.value("method", "");
  if (method == "WebMCP.enable") return {FakeCdpPeer::error_reply(command["id"], kMissing)};
  // Any evaluation gets the page address as its result, whatever the expression was. The remaining
  // methods get a plain success reply, so the enabling is the one command that fails.
  if (method == "Runtime.evaluate")
    return {FakeCdpPeer::reply(command["id"], {{"result", {{"type", "string"}, {"value", "http://127.0.0.1:9/p"}}}})};
  return {FakeCdpPeer::reply(command["id"])};
}

// An action nobody knows carries the context, while the empty name does not. A newly added action
// therefore has to be excluded explicitly if its answer should stay without the context.
TEST(WebMcpContextStep, WhichActionsCarryTheContext) {
  for (const char* action : {"webmcp_list", "close", "read", "state_list", "device_list", "auth_delete", ""})
    EXPECT_FALSE(includes_webmcp_context(action)) << action;
  for (const char* action : {"launch", "webmcp_result", "webmcp_cancel", "webmcp_invoke", "navigate", "click",
                             "no_such_action"})
    EXPECT_TRUE(includes_webmcp_context(action)) << action;
}

// A reply without data gets a data object to hold the context, even when the command failed. Data
// that is not an object, and a reply that is not an object, stay untouched, so no value is
// overwritten to make room.
TEST(WebMcpContextStep, TheContextGoesIntoTheData) {
  Json failed{{"id", "1"}, {"success", false}, {"error", "boom"}};
  insert_webmcp_context(failed, Json{{"status", "ready"}});
  EXPECT_EQ(failed["data"], (Json{{"webmcp", {{"status", "ready"}}}}));
  Json odd{{"id", "1"}, {"success", true}, {"data", "text"}};
  insert_webmcp_context(odd, Json{{"status", "ready"}});
  EXPECT_EQ(odd["data"], "text");
  Json not_object = Json::array();
  insert_webmcp_context(not_object, Json::object());
  EXPECT_EQ(not_object, Json::array());
}

// Gives each test a state with one page in session "SA" and a peer that refuses the WebMCP domain.
// Tests either call handlers directly or push events through drain(), then look at state->webmcp
// and at the commands the peer received.
class WebMcpPeerTest : public task_tests::PeerStateTest {
 protected:
  // The subscription has to exist before a test pushes events, since the drain can apply just what
  // the state's own receiver has picked up.
  void SetUp() override {
    PeerStateTest::SetUp();
    state->browser->add_page({"A", "SA", "http://127.0.0.1:9/p", "", "page", std::nullopt, 1});
    state->subscribe_to_browser_events();
    state->webmcp_enabled = true;
    peer.on_command(without_webmcp);
  }
  void TearDown() override {
    // The client is closed before the base class tears down, while the runtime that has to run the
    // closing is still there.
    runtime::block_on(rt, state->browser->client->close());
    PeerStateTest::TearDown();
  }

  std::size_t sent(std::string_view method) const { return commands(method).size(); }

  // Pushes events and drains once they have all arrived: a receiver of its
  // own sees a marker behind them.
  void drain(const std::vector<std::string>& frames) {
    // Subscribing comes before the first send; a later receiver could miss the marker and wait out
    // the limit. Being separate from the state's receiver, it takes no events away from the drain
    // tested below.
    auto events = state->browser->client->subscribe();
    for (const auto& frame : frames) peer.send_text(frame);
    peer.send_text(FakeCdpPeer::event("Test.marker"));
    auto until_marker = [&]() -> boost::asio::awaitable<bool> {
      for (;;) {
        // A closed stream ends the wait as a failure, since the marker can no longer come. Any
        // other receive error is passed over and the loop goes on, as the marker may still follow.
        auto received = co_await events.receive();
        if (!received && received.error().closed()) co_return false;
        if (received && (*received)->method == "Test.marker") co_return true;
      }
    };
    // The outer check covers the five seconds running out, the inner one a stream that closed
    // early. A fatal assertion here leaves just drain(), so the calling test still runs on to its
    // own expectations.
    auto seen = runtime::block_on(rt, browser::with_time_limit(until_marker(), std::chrono::seconds(5)));
    ASSERT_TRUE(seen && *seen) << "the events never arrived";
    auto drained = runtime::block_on(rt, state->drain_cdp_events_background());
    ASSERT_TRUE(drained) << drained.error();
  }

  // Starts from an empty successful reply, so a "webmcp" key under "data" can only come from the
  // attaching step.
  Json context_after(std::string_view action) {
    Json response{{"id", "1"}, {"success", true}, {"data", Json::object()}};
    runtime::block_on(rt, attach_webmcp_availability(response, action, *state));
    return response;
  }

};

// The same refusal shows up in two forms: listing wraps the protocol error in the unsupported
// message, while enabling returns the bare error text. The wrapped form still has to end with the
// full detail.
TEST_F(WebMcpPeerTest, ABrowserWithoutTheDomainIsUnsupportedAndItsEnablingIsRemembered) {
  auto listed = runtime::block_on(rt, handle_webmcp_list(*state, Json::object()));
  ASSERT_FALSE(listed);
  const std::string detail = std::string("CDP error (WebMCP.enable): ") + kMissing;
  EXPECT_EQ(listed.error(), webmcp::unsupported_error(detail));
  EXPECT_TRUE(listed.error().ends_with("CDP detail: " + detail));

  auto first = runtime::block_on(rt, enable_webmcp_events(*state));
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), detail);
  // The count is taken after the first direct enabling and compared with the later one, so the
  // check holds no matter how many commands the listing before it has sent.
  const auto enables = sent("WebMCP.enable");
  auto again = runtime::block_on(rt, enable_webmcp_events(*state));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), detail);
  EXPECT_EQ(sent("WebMCP.enable"), enables) << "the remembered outcome is answered again";
}

TEST_F(WebMcpPeerTest, OtherBackendsAreUnsupportedAndCarryNoContext) {
  for (std::string engine : {"lightpanda", "safari"}) {
    state->engine = engine;
    auto listed = runtime::block_on(rt, handle_webmcp_list(*state, Json::object()));
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error(), webmcp::unsupported_error("active backend is " + engine));
    // Puts a reported context in place, with an empty tool list, because that is the state in
    // which a withdrawal would be due. Another engine must neither announce one nor clear the
    // record. It is set again for each engine so that both start alike.
    state->webmcp.last_context.emplace("SA", std::vector<webmcp::ToolRecord>{});
    EXPECT_FALSE(context_after("navigate")["data"].contains("webmcp"));
    EXPECT_TRUE(state->webmcp.last_context) << "left as it was";
  }
}

// The withdrawal depends on last_context: without a reported context a failed enabling adds
// nothing, with one the next reply says "unavailable", and the reply after that is silent again.
TEST_F(WebMcpPeerTest, AFailedEnablingWithdrawsReportedToolsOnce) {
  EXPECT_FALSE(context_after("navigate")["data"].contains("webmcp")) << "nothing was reported";
  state->webmcp.last_context.emplace("SA", std::vector<webmcp::ToolRecord>{});
  EXPECT_EQ(context_after("click")["data"]["webmcp"],
            (Json{{"experimental", true}, {"status", "unavailable"}, {"untrusted", true}}));
  EXPECT_FALSE(context_after("click")["data"].contains("webmcp"));
  // Three replies were prepared but the domain was asked for once, so the failed outcome is
  // remembered here too.
  EXPECT_EQ(sent("WebMCP.enable"), 1u);
}

TEST_F(WebMcpPeerTest, InvokeChecksItsInputBeforeSendingAnything) {
  // A tool name that is not a string counts as missing. Parameters given as null are refused just
  // like an array, so an explicit null does not stand for an empty object.
  const std::vector<std::pair<Json, std::string>> cases = {
      {Json{{"tool", 5}}, "Missing 'tool' parameter"},
      {Json{{"tool", "add"}, {"params", Json::array()}}, "webmcp_invalid_input: WebMCP params must be a JSON object"},
      {Json{{"tool", "add"}, {"params", nullptr}}, "webmcp_invalid_input: WebMCP params must be a JSON object"},
  };
  for (const auto& [command, message] : cases) {
    auto invoked = runtime::block_on(rt, handle_webmcp_invoke(*state, command));
    ASSERT_FALSE(invoked);
    EXPECT_EQ(invoked.error(), message);
  }
  // Adding the three counts shows that none of these commands went out: bad input has to be caught
  // before the domain is enabled or the frames are looked up.
  EXPECT_EQ(sent("WebMCP.enable") + sent("WebMCP.invokeTool") + sent("Page.getFrameTree"), 0u);
  // A numeric id is treated as missing, whereas a well-formed but unknown one gets its own error
  // naming the id.
  auto missing = runtime::block_on(rt, handle_webmcp_result(*state, Json{{"invocationId", 1}}));
  EXPECT_EQ(missing.error(), "Missing 'invocationId' parameter");
  auto unknown = runtime::block_on(rt, handle_webmcp_cancel(*state, Json{{"invocationId", "nope"}}));
  EXPECT_EQ(unknown.error(), "webmcp_invocation_not_found: Unknown WebMCP invocation 'nope'");
}

TEST_F(WebMcpPeerTest, TheDrainAppliesToolEventsOfEveryPageAndFrameChanges) {
  // The same two tools go to "SA", to "SB" and to no session at all. The first two must be stored
  // separately, even though only "SA" was added as a page.
  const Json tools{{"tools", {{{"name", "add"}, {"frameId", "F1"}}, {{"name", "sub"}, {"frameId", "F2"}}}}};
  drain({FakeCdpPeer::event("WebMCP.toolsAdded", tools, "SA"), FakeCdpPeer::event("WebMCP.toolsAdded", tools, "SB"),
         FakeCdpPeer::event("WebMCP.toolsAdded", tools)});
  EXPECT_EQ(state->webmcp.tools("SA")->size(), 2u);
  EXPECT_EQ(state->webmcp.tools("SB")->size(), 2u);
  EXPECT_EQ(state->webmcp.page_tools.size(), 2u) << "an event without a session is not applied";

  // This call is pending in frame "F2", so the detaching of that frame below has to fail it.
  ASSERT_TRUE(state->webmcp.insert(webmcp::InvocationRecord::pending("i1", "sub", "F2", "null")));
  const Json child{{"frame", {{"id", "F1"}, {"parentId", "F0"}, {"url", "http://127.0.0.1:7/c"}}}};
  drain({FakeCdpPeer::event("Page.frameNavigated", child, "SA"),
         FakeCdpPeer::event("Page.frameDetached", {{"frameId", "F2"}}, "SA"),
         FakeCdpPeer::event("WebMCP.toolsRemoved", {{"tools", {{{"name", "add"}, {"frameId", "F1"}}}}}, "SB")});
  auto kept = *state->webmcp.tools("SA");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].origin, "http://127.0.0.1:7");
  EXPECT_EQ(state->webmcp.invocation("i1")->status, "failed");
  EXPECT_EQ(state->webmcp.tools("SB")->size(), 1u);

  // Pending in "F1", not in the top frame, to show that a navigation of the whole page also ends
  // calls running in its child frames.
  ASSERT_TRUE(state->webmcp.insert(webmcp::InvocationRecord::pending("i2", "add", "F1", "null")));
  // Without a parentId this is the top frame: all tools of "SA" go, the open call fails with the
  // changed-context error, and the new origin is recorded for "F0".
  const Json top{{"frame", {{"id", "F0"}, {"url", "http://127.0.0.1:9/next"}}}};
  drain({FakeCdpPeer::event("Page.frameNavigated", top, "SA"),
         FakeCdpPeer::event("WebMCP.toolResponded", {{"invocationId", "late"}, {"status", "Completed"}}, "SB")});
  EXPECT_TRUE(state->webmcp.tools("SA")->empty());
  EXPECT_EQ(state->webmcp.frame_origins["SA"]["F0"], "http://127.0.0.1:9");
  EXPECT_EQ(state->webmcp.invocation("i2")->error, webmcp::context_changed_error());
  // A response for an invocation that was never inserted is kept under its id rather than dropped,
  // so a completion that overtakes its own registration is not lost.
  EXPECT_TRUE(state->webmcp.early_completions.contains("late"));
}

}  // namespace
}  // namespace corvane::actions
