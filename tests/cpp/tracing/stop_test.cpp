// Stopping a recording against a scripted protocol peer: which events count,
// a receiver that falls behind, and the trace stream.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "cli/src/native/tracing/tracing.hpp"
#include "tests/cpp/cdp/client_test_helpers.hpp"
#include "tests/support/fake_cdp_peer.hpp"

namespace corvane::tracing {
namespace {

using corvane::testing::FakeCdpPeer;
using json::Json;
namespace fs = std::filesystem;

// Each test runs a stop call on `rt` against `peer`, which answers as script() told it to, and
// writes under a fresh temporary directory. The peer's handler and the test body share `methods`,
// so access goes through `mutex`.
class TracingStop : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X characters in place with a unique suffix, so it needs a
    // writable string, and `dir` can only be set afterwards.
    std::string pattern = (fs::temp_directory_path() / "corvane-trace-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir = pattern;
  }
  void TearDown() override { fs::remove_all(dir); }

  // Answers "Tracing.end" with `frames` (the reply's id filled in for "{id}")
  // and IO.read with `chunks` in turn; records every method.
  void script(std::vector<std::string> before_reply, std::vector<std::string> after_reply,
              std::vector<Json> chunks = {}) {
    // The lists are captured by copy because the handler outlives this call. The lambda is not
    // mutable, so its captures are const; the counter sits behind a shared pointer so that it can
    // still advance.
    peer.on_command([=, this, next = std::make_shared<std::size_t>(0)](const Json& command,
                                                                       const std::string&) -> std::vector<std::string> {
      const auto id = command["id"].get<std::uint64_t>();
      const auto method = command["method"].get<std::string>();
      {
        std::lock_guard lock(mutex);
        methods.push_back(method);
      }
      // The order of the frames matters: `before_reply` reaches the client while it still waits
      // for the answer to its command, `after_reply` once that answer is out.
      if (method == "Tracing.end") {
        auto frames = before_reply;
        frames.push_back(FakeCdpPeer::reply(id));
        frames.insert(frames.end(), after_reply.begin(), after_reply.end());
        return frames;
      }
      if (method == "IO.read" && *next < chunks.size()) return {FakeCdpPeer::reply(id, chunks[(*next)++])};
      return {FakeCdpPeer::reply(id)};
    });
  }

  static Json read_file(const fs::path& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return *json::parse(text.str());
  }

  std::vector<std::string> seen() {
    std::lock_guard lock(mutex);
    return methods;
  }

  runtime::Runtime rt;
  FakeCdpPeer peer;
  fs::path dir;
  std::mutex mutex;
  std::vector<std::string> methods;
};

std::string batch(Json events, std::optional<std::string> session = "S") {
  return FakeCdpPeer::event("Tracing.dataCollected", {{"value", std::move(events)}}, std::move(session));
}

TEST_F(TracingStop, LaggingReceiverWaitsForTheCompletionAndCountsTheLoss) {
  // The 5000 network events only push the receiver behind; batch {1, 2} ends the burst. After the
  // reply, neither the completion for OTHER nor the one sent without a session argument may end
  // the recording, or batch {4} would be missing. Batch {3} belongs to OTHER, which leaves 1, 2
  // and 4: three events.
  std::vector<std::string> burst(5000, FakeCdpPeer::event("Network.dataReceived", {}, "S"));
  burst.push_back(batch({1, 2}));
  script(burst, {FakeCdpPeer::event("Tracing.tracingComplete", {}, "OTHER"),
                 FakeCdpPeer::event("Tracing.tracingComplete"), batch({3}, "OTHER"), batch({4}),
                 FakeCdpPeer::event("Tracing.tracingComplete", {}, "S")});
  auto client = cdp::test::connect(rt, peer.ws_url());
  TracingState state{.active = true};
  auto recording = cdp::test::run(rt, profiler_stop(client, "S", state, (dir / "p.json").string()));
  ASSERT_TRUE(recording) << recording.error();
  EXPECT_FALSE(state.active);
  // The script does not fix how many events are lost, so the test asks just for more than none.
  // The batches themselves got through, hence batch_dropped stays false.
  EXPECT_GT(recording->lost_events, 0u);
  EXPECT_FALSE(recording->batch_dropped);
  EXPECT_EQ(recording->event_count, 3u) << "the batches after the loss, of this session only";
  EXPECT_EQ(read_file(dir / "p.json"),
            (Json{{"metadata", {{"clock-domain", "MAC_MACH_ABSOLUTE_TIME"}}}, {"traceEvents", {1, 2, 4}}}));
}

TEST_F(TracingStop, TraceStreamIsReadInChunksAndClosed) {
  // The first chunk stops in the middle of the array and is not valid JSON alone, so the chunks
  // have to be joined before parsing. The eof of the second one ends the reading.
  script({}, {FakeCdpPeer::event("Tracing.tracingComplete", {{"stream", "H"}}, "S")},
         {Json{{"data", R"({"traceEvents":[{"a":1},)"}, {"eof", false}},
          Json{{"data", R"({"b":2}]})"}, {"eof", true}}});
  auto client = cdp::test::connect(rt, peer.ws_url());
  TracingState state{.active = true};
  auto recording = cdp::test::run(rt, trace_stop(client, "S", state, (dir / "t.json").string()));
  ASSERT_TRUE(recording) << recording.error();
  EXPECT_EQ(recording->event_count, 2u);
  EXPECT_EQ(read_file(dir / "t.json"), (Json{{"traceEvents", {{{"a", 1}}, {{"b", 2}}}}}));
  ASSERT_TRUE(peer.wait_received(4));
  EXPECT_EQ(seen(), (std::vector<std::string>{"Tracing.end", "IO.read", "IO.read", "IO.close"}));
}

TEST_F(TracingStop, BatchedTraceClosesItsStreamUnread) {
  // Batch {7} arrives before the reply, so events are already there when the completion names
  // stream H. The stream must then be closed without an IO.read, and the file holds the batch
  // alone.
  script({batch({7})}, {FakeCdpPeer::event("Tracing.tracingComplete", {{"stream", "H"}}, "S")});
  auto client = cdp::test::connect(rt, peer.ws_url());
  TracingState state{.active = true};
  auto recording = cdp::test::run(rt, trace_stop(client, "S", state, (dir / "t.json").string()));
  ASSERT_TRUE(recording) << recording.error();
  EXPECT_EQ(read_file(dir / "t.json"), (Json{{"traceEvents", {7}}}));
  ASSERT_TRUE(peer.wait_received(2));
  EXPECT_EQ(seen(), (std::vector<std::string>{"Tracing.end", "IO.close"}));
}

TEST_F(TracingStop, IdleAndBusyStatesSendNothing) {
  script({}, {});
  auto client = cdp::test::connect(rt, peer.ws_url());
  // A default state is inactive, so both stop calls fail; once `active` is set, both start calls
  // fail. The peer's empty list shows that the state is checked before a command goes out.
  TracingState state;
  EXPECT_EQ(cdp::test::run(rt, trace_stop(client, "S", state, std::nullopt)).error(), "No tracing in progress");
  EXPECT_EQ(cdp::test::run(rt, profiler_stop(client, "S", state, std::nullopt)).error(), "No profiling in progress");
  state.active = true;
  EXPECT_EQ(cdp::test::run(rt, trace_start(client, "S", state)).error(), "Tracing already active");
  EXPECT_EQ(cdp::test::run(rt, profiler_start(client, "S", state, std::nullopt)).error(),
            "Profiling/tracing already active");
  EXPECT_TRUE(seen().empty());
}

}  // namespace
}  // namespace corvane::tracing
