// A mouse event raced against JavaScript dialogs, on a scripted protocol
// peer: the reply or a dialog of a watched session decides, whichever the
// browser sends first; other events and other sessions' dialogs do not.

#include <gtest/gtest.h>

#include "cli/src/native/interaction/pointer.hpp"
#include "tests/cpp/cdp/client_test_helpers.hpp"
#include "tests/support/fake_cdp_peer.hpp"

namespace corvane::interaction {
namespace {

using cdp::test::connect;
using cdp::test::run;
using json::Json;
using testing::FakeCdpPeer;

std::string dialog(std::optional<std::string> session) {
  return FakeCdpPeer::event("Page.javascriptDialogOpening", {{"type", "confirm"}, {"message", "?"}},
                            std::move(session));
}

TEST(DialogRace, FirstArrivalDecides) {
  // What the peer sends when the event arrives, given the command's id; and the outcome.
  struct Case {
    const char* name;
    std::function<std::vector<std::string>(std::uint64_t)> answer;
    Result<bool> expected;
  };
  const std::vector<Case> cases = {
      {"reply", [](std::uint64_t id) { return std::vector{FakeCdpPeer::reply(id)}; }, false},
      {"error reply", [](std::uint64_t id) { return std::vector{FakeCdpPeer::error_reply(id, "bad x")}; },
       fail("CDP error (Input.dispatchMouseEvent): bad x")},
      {"dialog of the element's session", [](std::uint64_t) { return std::vector{dialog("FRAME")}; }, true},
      {"dialog of the page", [](std::uint64_t) { return std::vector{dialog("PAGE")}; }, true},
      {"dialog without a session", [](std::uint64_t) { return std::vector{dialog(std::nullopt)}; }, true},
      {"another tab's dialog, then the reply",
       [](std::uint64_t id) { return std::vector{dialog("OTHER"), FakeCdpPeer::reply(id)}; }, false},
      {"other events, then the dialog",
       [](std::uint64_t) {
         return std::vector{FakeCdpPeer::event("Page.loadEventFired", {}, "PAGE"), dialog("PAGE")};
       },
       true},
      {"the reply, then a dialog",
       [](std::uint64_t id) { return std::vector{FakeCdpPeer::reply(id), dialog("PAGE")}; }, false},
  };
  runtime::Runtime rt;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeCdpPeer peer;
    peer.on_command([&](const Json& command, const std::string&) -> std::vector<std::string> {
      auto id = command["id"].get<std::uint64_t>();
      if (command["method"] == "Input.dispatchMouseEvent") return c.answer(id);
      return {FakeCdpPeer::reply(id)};
    });
    auto client = connect(rt, peer.ws_url());
    cdp::DispatchMouseEventParams params;
    params.type = "mousePressed";
    params.x = 1.5;
    params.y = 2;
    std::vector<std::string> watched{"FRAME", "PAGE"};
    auto outcome = run(rt, dispatch_mouse_or_dialog(client, "FRAME", params, watched));
    EXPECT_EQ(outcome, c.expected);
    // An abandoned reply does not hold the connection up.
    EXPECT_TRUE(run(rt, client->send_command_no_params("Browser.getVersion")));
    ASSERT_TRUE(peer.wait_received(2));
    EXPECT_EQ(peer.received()[0],
              R"({"id":1,"method":"Input.dispatchMouseEvent","params":{"type":"mousePressed","x":1.5,"y":2.0},)"
              R"("sessionId":"FRAME"})");
  }
}

}  // namespace
}  // namespace corvane::interaction
