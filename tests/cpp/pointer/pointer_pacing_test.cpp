// A paced travel keeps to its clock on a peer that answers slowly: steps
// whose time passed while a reply was awaited are left out, and the last
// step still lands on the target.

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "cli/src/native/actions/interaction/pointer_motion.hpp"
#include "tests/cpp/cdp/client_test_helpers.hpp"
#include "tests/support/fake_cdp_peer.hpp"

namespace corvane::actions {
namespace {

using cdp::test::connect;
using cdp::test::run;
using json::Json;
using testing::FakeCdpPeer;

TEST(PointerPacing, SlowRepliesDoNotStretchTheTravel) {
  FakeCdpPeer peer;
  std::mutex mutex;
  std::vector<Json> moves;
  peer.on_command([&](const Json& command, const std::string&) -> std::vector<std::string> {
    if (command["method"] == "Input.dispatchMouseEvent") {
      std::this_thread::sleep_for(std::chrono::milliseconds(40));  // a renderer busy for a few frames
      std::lock_guard lock(mutex);
      moves.push_back(command["params"]);
    }
    return {FakeCdpPeer::reply(command["id"].get<std::uint64_t>())};
  });
  runtime::Runtime rt;
  auto client = connect(rt, peer.ws_url());
  PointerState pointer;
  recording::SharedCursor cursor;
  MouseMove move;
  move.target = {900, 300};  // 60 planned steps
  move.duration_ms = 200;
  std::vector<std::string> watched{"PAGE"};
  auto moved = run(rt, move_mouse_interpolated(client, "PAGE", watched, pointer, cursor, move));
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_FALSE(*moved);

  std::lock_guard lock(mutex);
  ASSERT_FALSE(moves.empty());
  // At 40 ms a reply, 200 ms hold about six of the sixty steps.
  EXPECT_LT(moves.size(), 30u);
  EXPECT_EQ(moves.back()["x"], 900);
  EXPECT_EQ(moves.back()["y"], 300);
  EXPECT_EQ(pointer, (PointerState{900, 300, 0}));
  for (std::size_t i = 1; i < moves.size(); ++i)  // always onward along the line
    EXPECT_GT(moves[i]["x"].get<double>(), moves[i - 1]["x"].get<double>()) << i;
}

}  // namespace
}  // namespace corvane::actions
