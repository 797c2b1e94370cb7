// Hostile peers: a huge frame, a flood of events, stray replies, text that is
// not UTF-8 and a connection cut inside a frame. Every command answers and the
// client's memory stays bounded.

#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "cli/src/native/cdp/types.hpp"
#include "tests/cpp/cdp/client_test_helpers.hpp"
#include "tests/support/fake_cdp_peer.hpp"

namespace corvane::cdp::test {
namespace {

using corvane::testing::FakeCdpPeer;

// The process's peak resident size since the last reset, in bytes.
std::size_t peak_resident() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

void reset_peak_resident() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Peak-memory figures mean nothing under the sanitizer's allocator.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kUnderAddressSanitizer = true;
#elif defined(__has_feature)
constexpr bool kUnderAddressSanitizer = __has_feature(address_sanitizer);
#else
constexpr bool kUnderAddressSanitizer = false;
#endif

class HostileTest : public ::testing::Test {
 protected:
  std::future<Result<Json>> start(const std::shared_ptr<CdpClient>& client, std::string method) {
    return boost::asio::co_spawn(rt.executor(), client->send_command(std::move(method)), boost::asio::use_future);
  }

  // For a reply that waits behind much data: seconds of work, many more on a
  // busy machine, so a longer reply limit than the default.
  std::shared_ptr<CdpClient> patient_client() {
    ClientOptions options;
    options.reply_limit = 150s;
    return connect(rt, peer.ws_url(), options);
  }

  runtime::Runtime rt;
  FakeCdpPeer peer;
};

TEST_F(HostileTest, HugeReplyReachesItsCommandInBoundedMemory) {
  if (kUnderAddressSanitizer) GTEST_SKIP() << "peak-memory figures mean nothing under the sanitizer's allocator";
  constexpr std::size_t kSize = std::size_t{200} << 20;
  peer.on_command([&](const Json& command, const std::string&) {
    auto id = command["id"].get<std::uint64_t>();
    if (command["method"] != "Page.captureScreenshot") return std::vector<std::string>{FakeCdpPeer::reply(id)};
    std::string frame = fmt::format(R"({{"id":{},"result":{{"data":")", id);
    frame.append(kSize, 'A');
    frame += "\"}}";
    return std::vector<std::string>{std::move(frame)};
  });
  auto client = patient_client();
  auto subscriber = client->subscribe();
  reset_peak_resident();
  const std::size_t before = peak_resident();
  {
    auto shot = run(rt, client->send_command_typed<CaptureScreenshotResult>("Page.captureScreenshot", Json::object()),
                    120s);
    ASSERT_TRUE(shot) << shot.error();
    EXPECT_EQ(shot->data.size(), kSize);
  }
  // The peer's copy of the frame, the frame read and the result: the frame
  // not kept again as text, no generic value built beside the record.
  EXPECT_LT(peak_resident() - before, 13 * kSize / 5);
  EXPECT_TRUE(run(rt, client->send_command_no_params("Browser.getVersion"))) << "the connection stays usable";
}

TEST_F(HostileTest, EventFloodKeepsTheReaderGoingAndTheBacklogBounded) {
  if (kUnderAddressSanitizer) GTEST_SKIP() << "peak-memory figures mean nothing under the sanitizer's allocator";
  constexpr std::size_t kEvents = 1'000'000;
  auto client = patient_client();
  auto idle = client->subscribe();  // never reads during the flood
  reset_peak_resident();
  const std::size_t before = peak_resident();
  peer.send_repeated(FakeCdpPeer::event("Network.dataReceived", {{"requestId", "R"}, {"dataLength", 10}}, "S"),
                     kEvents);
  // Its reply comes after the whole flood.
  auto reply = run(rt, client->send_command_no_params("Browser.getVersion"), 180s);
  ASSERT_TRUE(reply) << reply.error();
  auto lag = next(rt, idle);
  ASSERT_FALSE(lag);
  ASSERT_TRUE(lag.error().lagged());
  EXPECT_EQ(lag.error().missed, kEvents - kBroadcastCapacity) << "only the newest events are held";
  EXPECT_LT(peak_resident() - before, std::size_t{64} << 20);
}

TEST_F(HostileTest, StrayRepliesAreDropped) {
  auto client = connect(rt, peer.ws_url());
  auto events = client->subscribe();
  // A reply to an id never sent, and one to the id the next command will take.
  peer.send_text(FakeCdpPeer::reply(999, {{"stray", true}}));
  peer.send_text(FakeCdpPeer::reply(1, {{"stale", true}}));
  peer.send_text(FakeCdpPeer::event("Marker.seen"));
  auto marker = next(rt, events);
  ASSERT_TRUE(marker);
  EXPECT_EQ((*marker)->method, "Marker.seen");
  peer.on_command([](const Json& command, const std::string&) {
    return std::vector<std::string>{FakeCdpPeer::reply(command["id"].get<std::uint64_t>(), {{"fresh", true}})};
  });
  auto reply = run(rt, client->send_command_no_params("Browser.getVersion"));
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, Json({{"fresh", true}}));
}

TEST_F(HostileTest, BrokenStreamsFailWaitingCommandsAtOnce) {
  struct Case {
    const char* name;
    std::function<void(FakeCdpPeer&)> send;
  };
  const Case cases[] = {
      {"text frame that is not UTF-8",
       [](FakeCdpPeer& p) { p.send_text(std::string("{\"method\":\"A.b\",\"params\":{\"t\":\"\xff\xfe\"}}")); }},
      {"connection cut inside a frame",
       [](FakeCdpPeer& p) { p.send_cut(FakeCdpPeer::reply(1, {{"data", std::string(1 << 20, 'x')}})); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeCdpPeer silent;
    silent.on_command([](const Json&, const std::string&) { return std::vector<std::string>{}; });
    auto client = connect(rt, silent.ws_url());
    auto waiting = start(client, "Page.navigate");
    ASSERT_TRUE(silent.wait_received(1));
    c.send(silent);
    ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(waiting.get().error(), "CDP response channel closed");
    EXPECT_EQ(run(rt, client->send_command_no_params("Browser.getVersion")).error(), "CDP connection closed");
    run(rt, done(client->close()));
  }
}

}  // namespace
}  // namespace corvane::cdp::test
