// The stream and screencast commands through the dispatcher, on a session
// whose browser is the scripted protocol peer.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "cli/src/native/actions/dispatcher.hpp"
#include "cli/src/native/actions/stream/screencast_commands.hpp"
#include "tests/cpp/actions/task_fixtures.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/stream_feed.hpp"

namespace corvane::actions {
namespace {

namespace fs = std::filesystem;
using corvane::testing::ScopedEnv;
using corvane::testing::ScratchDir;
using corvane::testing::FakeCdpPeer;
using namespace std::chrono_literals;

// Compares the commands' answers, the files in the socket directory and the messages that reach
// the scripted peer. Commands go through run, which blocks until the answer, and data cuts that
// answer down so that it can be compared as text with its keys in alphabetical order. Enabling
// puts a server on the state and its port in s1.stream, and disabling takes both away. The
// screencast commands need a browser page but no server, so the tests also cover the two features
// started in either order.
class StreamCommandsTest : public task_tests::PeerStateTest {
 protected:
  // The environment is prepared before the base class sets up the state. The unset variables would
  // otherwise let values from the shell reach tests that count on fixed file names and a quality
  // of 80.
  void SetUp() override {
    env.set("CORVANE_SOCKET_DIR", dir.path().string())
        .unset("CORVANE_NAMESPACE")
        .unset("CORVANE_STREAM_QUALITY")
        .unset("CORVANE_STREAM_MAX_WIDTH")
        .unset("CORVANE_STREAM_MAX_HEIGHT");
    PeerStateTest::SetUp();
    state->session = "s1";
    // One page with target T1 and session S1; the screencast test looks for S1 on the message the
    // peer receives.
    state->browser->pages = {{"T1", "S1", "about:blank"}};
  }
  void TearDown() override {
    // A test may end with streaming on, and the command still needs the state and runtime, so this
    // comes before the base class tears down.
    if (state && state->stream_server) run({{"action", "stream_disable"}});
    PeerStateTest::TearDown();
  }

  Json run(Json command) {
    command["id"] = "1";
    return runtime::block_on(rt, execute_command(*state, std::move(command)));
  }
  // The handler's own data, without what the dispatcher adds to every answer.
  Json data(Json command) {
    Json answer = run(std::move(command));
    // A refused command may carry no data, which becomes null here. The object check below matters
    // because erasing a key from a Json that is not an object throws.
    Json own = answer.value("data", Json(nullptr));
    for (const char* added : {"lifecycle", "refGeneration", "targetId"})
      if (own.is_object()) own.erase(added);
    return own;
  }
  std::string file(const std::string& name) const { return corvane::testing::read_file(dir / name); }

  ScratchDir dir;
  ScopedEnv env;
};

TEST_F(StreamCommandsTest, EnableStatusDisable) {
  // Without a browser, connected must be false in the answers below; the last test of the file has
  // one and expects true.
  state->browser.reset();
  EXPECT_EQ(json::dump(data({{"action", "stream_status"}})),
            R"({"connected":false,"enabled":false,"port":null,"screencasting":false})");
  // A negative port is not an error: the system picks a free one, as the checks for a real,
  // non-zero number show.
  Json enabled = data({{"action", "stream_enable"}, {"port", -5}});
  ASSERT_TRUE(enabled["port"].is_number_unsigned()) << enabled;
  const auto port = enabled["port"].get<std::uint16_t>();
  EXPECT_NE(port, 0);
  EXPECT_EQ(json::dump(enabled),
            fmt::format(R"({{"connected":false,"enabled":true,"port":{},"screencasting":false}})", port));
  EXPECT_EQ(file("s1.stream"), std::to_string(port));
  EXPECT_EQ(file("s1.pid"), std::to_string(::getpid())) << "the engine's own, for a session without one";
  EXPECT_TRUE(state->request_tracking);
  // The refusal is about the running server, so the port asked for here plays no part in it.
  EXPECT_EQ(run({{"action", "stream_enable"}, {"port", 1}})["error"], "Streaming is already enabled for this session");

  // Planted by the test, since nothing here writes them, to show that disabling clears these two
  // along with the files that enabling made.
  dir.write("s1.engine", "chrome");
  dir.write("s1.provider", "kernel");
  EXPECT_EQ(json::dump(data({{"action", "stream_disable"}})), R"({"disabled":true})");
  for (const char* name : {"s1.stream", "s1.pid", "s1.engine", "s1.provider"})
    EXPECT_FALSE(fs::exists(dir / name)) << name;
  EXPECT_EQ(run({{"action", "stream_disable"}})["error"], "Streaming is not enabled for this session");

  // An owner's pid file is left alone; a stream file deleted by someone else
  // does not fail the disable.
  dir.write("s1.pid", "1");
  ASSERT_EQ(run({{"action", "stream_enable"}})["success"], true);
  fs::remove(dir / "s1.stream");
  EXPECT_EQ(run({{"action", "stream_disable"}})["success"], true);
  EXPECT_EQ(file("s1.pid"), "1");
}

TEST_F(StreamCommandsTest, PortForms) {
  struct Case {
    Json port;
    std::optional<std::string> error;
  };
  // Only integers above 65535 are refused. The other rows check for success and a non-zero port,
  // not for which port 8080.5 or the text "8080" leads to. The largest 64-bit value must appear in
  // full in its message and not wrap to -1, which would be accepted like -5.
  const Case cases[] = {
      {0, std::nullopt},        {-5, std::nullopt},
      {8080.5, std::nullopt},   {"8080", std::nullopt},
      {nullptr, std::nullopt},  {65536, "Invalid stream port '65536': expected 0-65535"},
      {Json(18446744073709551615ull), "Invalid stream port '18446744073709551615': expected 0-65535"},
  };
  for (const Case& c : cases) {
    Json answer = run({{"action", "stream_enable"}, {"port", c.port}});
    if (c.error) {
      EXPECT_EQ(answer["error"], *c.error) << c.port;
      EXPECT_FALSE(fs::exists(dir / "s1.stream"));
      continue;
    }
    ASSERT_EQ(answer["success"], true) << c.port << answer;
    EXPECT_NE(answer["data"]["port"], 0) << c.port;
    // Streaming has to be off again, or the next row would be answered with "already enabled"
    // instead of its own result.
    run({{"action", "stream_disable"}});
  }
}

TEST_F(StreamCommandsTest, ATakenPortFailsAndLeavesNothing) {
  const int taken = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays 0 from the empty braces, so the kernel picks a free one at bind, and
  // getsockname reads it back for the command to collide with.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(taken, 1), 0);
  socklen_t length = sizeof address;
  ::getsockname(taken, reinterpret_cast<sockaddr*>(&address), &length);
  const int port = ntohs(address.sin_port);

  Json refused = run({{"action", "stream_enable"}, {"port", port}});
  ::close(taken);
  EXPECT_EQ(refused["error"], "Failed to bind stream server: Address already in use");
  EXPECT_FALSE(state->stream_server);
  // Neither a stream file nor a pid file may outlive the failed bind; the successful enable below
  // shows that the session is still usable.
  EXPECT_TRUE(fs::is_empty(dir.path()));
  EXPECT_EQ(run({{"action", "stream_enable"}, {"port", 0}})["success"], true);
}

TEST(ScreencastParams, DefaultsAndIntegers) {
  struct Case {
    Json command;
    std::string params;
  };
  // Integers pass through unclamped, such as quality 150 or width -1, while a fraction or a wrong
  // type takes the default. 2^32 + 390 keeps its low 32 bits, 390, but 2^64 - 1 does not fit a
  // signed 64-bit number and falls back to 720. everyNthFrame stays 1 even when the command asks
  // for 3.
  const Case cases[] = {
      {Json::object(), R"({"everyNthFrame":1,"format":"jpeg","maxHeight":720,"maxWidth":1280,"quality":80})"},
      {{{"quality", 150}, {"format", "png"}, {"everyNthFrame", 3}},
       R"({"everyNthFrame":1,"format":"png","maxHeight":720,"maxWidth":1280,"quality":150})"},
      {{{"quality", 70.5}, {"format", 5}, {"maxWidth", -1}},
       R"({"everyNthFrame":1,"format":"jpeg","maxHeight":720,"maxWidth":-1,"quality":80})"},
      {{{"maxWidth", 4294967296 + 390}, {"maxHeight", Json(18446744073709551615ull)}},
       R"({"everyNthFrame":1,"format":"jpeg","maxHeight":720,"maxWidth":390,"quality":80})"},  // low 32 bits
  };
  for (const Case& c : cases) EXPECT_EQ(json::dump(screencast_params(c.command, 80, 1280, 720)), c.params) << c.command;
}

TEST_F(StreamCommandsTest, ScreencastStartAndStop) {
  ASSERT_EQ(run({{"action", "stream_enable"}})["success"], true);
  // Set before the start so that the request to the browser must carry 390 by 844 in place of the
  // default 1280 by 720.
  runtime::block_on(rt, state->stream_server->set_viewport(390, 844));
  // Subscribed before the command runs, so the status it announces is in the queue to be found.
  auto feed = state->stream_server->parts().feed->subscribe();

  EXPECT_EQ(json::dump(data({{"action", "screencast_start"}})), R"({"started":true})");
  auto starts = commands("Page.startScreencast");
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(json::dump(starts[0]["params"]),
            R"({"everyNthFrame":1,"format":"jpeg","maxHeight":844,"maxWidth":390,"quality":80})");
  EXPECT_EQ(starts[0]["sessionId"], "S1");
  bool announced = false;
  // This does not wait: the announcement has to be queued by the time the command has answered.
  // The double dereference goes through the optional and then the pointer to the message text.
  while (auto message = feed.try_receive()) {
    Json status = Json::parse(**message);
    if (status["type"] == "status" && status["screencasting"] == true) {
      EXPECT_EQ(status["viewportWidth"], 390);
      EXPECT_EQ(status["viewportHeight"], 844);
      announced = true;
    }
  }
  EXPECT_TRUE(announced);
  EXPECT_EQ(run({{"action", "screencast_start"}})["error"], "Screencast already active");
  EXPECT_EQ(commands("Page.startScreencast").size(), 1u) << "nothing sent for the refusal";

  // No dashboard client is connected: the event loop leaves the command's
  // screencast running, and the status reports it.
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(commands("Page.stopScreencast").empty());
  EXPECT_EQ(run({{"action", "stream_status"}})["data"]["screencasting"], true);

  EXPECT_EQ(json::dump(data({{"action", "screencast_stop"}})), R"({"stopped":true})");
  auto stops = commands("Page.stopScreencast");
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_FALSE(stops[0].contains("params"));
  EXPECT_EQ(run({{"action", "screencast_stop"}})["error"], "No screencast active");
}

TEST_F(StreamCommandsTest, ScreencastFailuresChangeNothing) {
  // Refuses the start alone and accepts everything else, so the failures below come from that one
  // reply.
  peer.on_command([](const Json& command, const std::string&) -> std::vector<std::string> {
    const auto id = command["id"].get<std::uint64_t>();
    if (command["method"] == "Page.startScreencast") return {FakeCdpPeer::error_reply(id, "refused")};
    return {FakeCdpPeer::reply(id)};
  });
  Json refused = run({{"action", "screencast_start"}});
  EXPECT_EQ(refused["error"], "CDP error (Page.startScreencast): refused");
  EXPECT_FALSE(state->screencasting);
  // A start that the browser refused must not count as active, so there is nothing to stop.
  EXPECT_EQ(run({{"action", "screencast_stop"}})["error"], "No screencast active");
  // The peer would still refuse a start, but the error is now about the page, so the page is
  // looked up before the browser's answer matters.
  state->browser->pages.clear();
  EXPECT_EQ(run({{"action", "screencast_start"}})["error"], "No active page");
}

TEST_F(StreamCommandsTest, EnablingDuringACommandScreencastReportsIt) {
  // Started while no server exists, so the server made by the next command has to take over both
  // the bound browser and the running screencast from the state.
  ASSERT_EQ(run({{"action", "screencast_start"}})["success"], true);
  Json enabled = run({{"action", "stream_enable"}});
  EXPECT_EQ(enabled["data"]["connected"], true);
  EXPECT_EQ(enabled["data"]["screencasting"], true);
}

}  // namespace
}  // namespace corvane::actions
