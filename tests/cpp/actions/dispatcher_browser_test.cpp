// Commands that reach a real headless Chromium through the automatic launch.

#include <gtest/gtest.h>

#include "tests/cpp/actions/attached_chromium.hpp"

namespace corvane::actions {
namespace {

using DispatcherBrowserTest = AttachedChromiumTest;

// The launch comes before the handler lookup, so a name with no handler still leaves a browser in
// the state and a targetId in the error response. The later steps rely on that browser.
TEST_F(DispatcherBrowserTest, UnknownActionLaunchesThenFails) {
  Json response = run({{"id", "u"}, {"action", "frobnicate"}});
  EXPECT_EQ(response["error"], "Not yet implemented: frobnicate");
  ASSERT_TRUE(state->browser);
  EXPECT_TRUE(response["targetId"].is_string()) << response;

  Json info = run({{"action", "session_info"}});
  EXPECT_EQ(info["data"]["browserLaunched"], true);
  EXPECT_GE(info["data"]["pageCount"].get<int>(), 1);
  EXPECT_EQ(info["data"]["lifecycle"]["reused"], false);  // never launches, so reports nothing

  Json pause = run({{"action", "pause"}});
  EXPECT_EQ(pause["data"]["paused"], true);
  // Unlike session_info, pause asks for a browser; it finds the one launched for the unknown
  // action, hence reused is true and launched is false.
  EXPECT_EQ(pause["data"]["lifecycle"]["reused"], true);
  EXPECT_EQ(pause["data"]["lifecycle"]["launched"], false);

  Json url = run({{"action", "cdp_url"}});
  EXPECT_EQ(url["data"]["cdpUrl"], chromium->ws_url());
}

TEST_F(DispatcherBrowserTest, TargetScope) {
  Json first = run({{"action", "pause"}});
  ASSERT_EQ(first["success"], true) << first;
  EXPECT_EQ(first["data"]["lifecycle"]["launched"], true);
  std::string active = first["targetId"];

  Json same = run({{"action", "pause"}, {"_targetId", active}});
  EXPECT_EQ(same["scopeSwitched"], false);

  Json unknown = run({{"id", "t"}, {"action", "pause"}, {"_targetId", "NOSUCHTARGET"}});
  // Comparing the whole object also proves that this refusal carries no targetId, scopeSwitched or
  // refGeneration.
  EXPECT_EQ(unknown, (Json{{"id", "t"}, {"success", false}, {"code", "frame_scope"},
                           {"error", "No tab with target id: NOSUCHTARGET"}}));

  // The frame selection reaches the client and lasts.
  run({{"action", "pause"}, {"_frameId", "F1"}});
  // Sent without a _frameId, so F1 can only come from the command before it.
  run({{"action", "pause"}});
  EXPECT_EQ(state->browser->client->documents()->frame(), "F1");
  // An empty _frameId clears the selection to nullopt rather than storing an empty name. The
  // _refGeneration turns strict refs on although the text "x" is not compared with the current
  // generation.
  run({{"action", "pause"}, {"_frameId", ""}, {"_refGeneration", "x"}});
  EXPECT_EQ(state->browser->client->documents()->frame(), std::nullopt);
  EXPECT_TRUE(state->browser->client->documents()->strict_refs());

  // After close the session has no target.
  Json closed = run({{"action", "close"}});
  EXPECT_EQ(closed["data"]["closed"], true);
  EXPECT_EQ(closed["targetId"], nullptr);
  EXPECT_EQ(closed["data"]["targetId"], nullptr);
  EXPECT_FALSE(state->browser);
}

}  // namespace
}  // namespace corvane::actions
