// Which overlays of a recording's cursor hide the pointer after a pointer
// event, against a scripted peer that answers every overlay evaluation
// with true (the page's overlay owns every point).

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "cli/src/native/cdp/client.hpp"
#include "cli/src/native/recording/cursor_overlay.hpp"
#include "cli/src/runtime/runtime.hpp"
#include "tests/support/fake_cdp_peer.hpp"

namespace corvane::recording {
namespace {

using corvane::testing::FakeCdpPeer;

// GoogleTest builds a new fixture object for each test, so the peer's log and the overlay state
// start empty and the counts below cover one test alone.
class FollowPointerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The last return answers whatever is not one of the two named methods, so overlay evaluations
    // come back as true. The handler is in place before the client connects below.
    peer.on_command([](const nlohmann::json& command, const std::string&) -> std::vector<std::string> {
      const std::uint64_t id = command["id"];
      const std::string method = command["method"];
      if (method == "Page.getFrameTree") return {FakeCdpPeer::reply(id, {{"frameTree", {{"frame", {{"id", "F"}}}}}})};
      if (method == "Page.createIsolatedWorld") return {FakeCdpPeer::reply(id, {{"executionContextId", 1}})};
      return {FakeCdpPeer::reply(id, {{"result", {{"value", true}}}})};
    });
    auto connecting = cdp::CdpClient::connect_with_headers(rt.executor(), peer.ws_url());
    auto connected = runtime::block_on(rt, std::move(connecting));
    // A fatal failure in SetUp skips the test body, so no test runs with a null client.
    ASSERT_TRUE(connected) << connected.error();
    client = std::move(*connected);
    // Only these two sessions get an overlay. The second test relies on OTHER having none.
    for (const char* session : {"REC", "FRAME"})
      overlays->installed.emplace(session, CursorOverlay{"id", cursor_world_name(session)});
  }

  void follow(std::string session) {
    // REC stands for the page's session whichever session the pointer event came from, and 5 and 7
    // reappear in the ownership expression. Blocking here means the coroutine has finished before
    // the test reads the peer's log.
    runtime::block_on(rt, follow_pointer(client, overlays, std::move(session), "REC", 5, 7));
  }

  // The overlay expressions evaluated so far, each with its session.
  std::vector<std::pair<std::string, std::string>> evaluated() const {
    std::vector<std::pair<std::string, std::string>> found;
    for (const auto& text : peer.received()) {
      // With exceptions off, text that is not JSON becomes a discarded value, which fails the
      // is_object check and is skipped.
      auto command = nlohmann::json::parse(text, nullptr, false);
      if (command.is_object() && command.value("method", "") == "Runtime.evaluate")
        found.emplace_back(command.value("sessionId", ""), command["params"]["expression"].get<std::string>());
    }
    return found;
  }

  // Members are destroyed in reverse order, so the runtime outlives the client that was connected
  // on its executor.
  runtime::Runtime rt{{.worker_threads = 1, .blocking_threads = 1}};
  FakeCdpPeer peer;
  std::shared_ptr<cdp::CdpClient> client;
  SharedCursorOverlays overlays = std::make_shared<CursorOverlays>();
};

const std::string kHide = "globalThis.__corvaneRecordingCursorHide?.()";

TEST_F(FollowPointerTest, ThePagesPointIsAskedOfThePagesOverlayAndTheFramesHide) {
  follow("REC");
  using Evaluated = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(evaluated(), (Evaluated{{"REC", "globalThis.__corvaneRecordingCursorOwns?.(5, 7) === true"},
                                    {"FRAME", kHide}}));
  EXPECT_EQ(overlays->pointer_in, "REC");
}

TEST_F(FollowPointerTest, AFrameWithoutAnOverlayHidesEveryPointerAndAsksNothingOfItsPoint) {
  // Its point is the frame's own, meaningless to the page's overlay.
  follow("OTHER");
  using Evaluated = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(evaluated(), (Evaluated{{"FRAME", kHide}, {"REC", kHide}}));
  EXPECT_EQ(overlays->pointer_in, "OTHER");
  follow("OTHER");
  // The count stays at two: with pointer_in already OTHER, the second event evaluates nothing
  // further.
  EXPECT_EQ(evaluated().size(), 2u);
}

}  // namespace
}  // namespace corvane::recording
