// The Appium side of an iOS session: its capabilities, finding or starting
// the server (with the stub `appium` and `npx` programs), and taking over a
// server that an earlier manager started.

#include <gtest/gtest.h>
#include <signal.h>

#include <sstream>

#include "cli/src/native/webdriver/appium_manager.hpp"
#include "cli/src/runtime/runtime.hpp"
#include "tests/cpp/webdriver/canned_server.hpp"
#include "tests/support/scoped_env.hpp"

namespace corvane::webdriver {
namespace {

using json::Json;
using namespace std::chrono_literals;

TEST(Appium, Capabilities) {
  const Json fixed{{"platformName", "iOS"}, {"appium:automationName", "XCUITest"}, {"browserName", "Safari"},
                   {"appium:noReset", true}};
  auto with = [&](Json extra) {
    Json all = fixed;
    all.update(extra);
    return all;
  };
  EXPECT_EQ(build_ios_capabilities(std::nullopt, std::nullopt, std::nullopt), with({{"appium:deviceName", "iPhone"}}));
  EXPECT_EQ(build_ios_capabilities("U1", "iPhone 15", "17.2"),
            with({{"appium:deviceName", "iPhone 15"}, {"appium:platformVersion", "17.2"}, {"appium:udid", "U1"}}));
}

bool process_alive(pid_t pid) { return ::kill(pid, 0) == 0; }

class AppiumStart : public ::testing::Test {
 protected:
  void SetUp() override {
    env.set("WEBDRIVER_STUB_LOG", (dir / "stubs.log").string());
    // A free port: nothing listens once the canned server is gone.
    testing::CannedServer probe("");
    port = probe.port();
  }
  void use(const std::string& stubs) { env.set("PATH", stubs); }
  std::string stub_dir(const char* name) const { return std::string(CORVANE_SOURCE_DIR) + "/tests/support/stubs/" + name; }
  // The pids the stubs logged.
  std::vector<pid_t> started() const {
    std::vector<pid_t> pids;
    std::istringstream lines(testing::read_file(dir / "stubs.log"));
    for (std::string line; std::getline(lines, line);)
      if (auto entry = json::parse(line); entry && entry->contains("pid")) pids.push_back((*entry)["pid"].get<pid_t>());
    return pids;
  }
  Result<AppiumManager> connect(std::chrono::milliseconds limit) {
    return runtime::block_on(rt, AppiumManager::connect_or_launch(port, "U1", limit));
  }

  runtime::Runtime rt{{.worker_threads = 1, .blocking_threads = 1}};
  testing::ScratchDir dir;
  testing::ScopedEnv env;
  std::uint16_t port = 0;
};

TEST_F(AppiumStart, AServerThatNeverAnswersIsStopped) {
  use(stub_dir("npx"));  // Appium only through npx
  env.set("APPIUM_STUB_MODE", "silent");
  auto manager = connect(1500ms);
  ASSERT_FALSE(manager);
  EXPECT_EQ(manager.error(), "Timeout waiting for Appium to start");
  auto pids = started();
  ASSERT_EQ(pids.size(), 1u);
  EXPECT_FALSE(process_alive(pids[0])) << "the timed-out server is killed and reaped";
  EXPECT_NE(testing::read_file(dir / "stubs.log").find("\"argv\": [\"--address\", \"127.0.0.1\", \"--port\""), std::string::npos)
      << "npx --no-install appium --address 127.0.0.1 --port {port}";
}

TEST_F(AppiumStart, StartFailures) {
  use(stub_dir("appium"));
  env.set("APPIUM_STUB_MODE", "exit");
  auto exited = connect(10s);
  ASSERT_FALSE(exited);
  EXPECT_EQ(exited.error(), "Appium exited before it answered on port " + std::to_string(port) + ": exit status: 3");

  use(dir.path().string());
  auto missing = connect(10s);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "Failed to launch Appium. Install it with: npm install -g appium. Error: No such file or directory");
}

TEST_F(AppiumStart, AnAnsweringServerIsUsedNotOwned) {
  use(dir.path().string());  // nothing could be started
  testing::CannedServer running("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}", testing::CannedServer::After::keep_open);
  port = running.port();
  auto manager = connect(10s);
  ASSERT_TRUE(manager) << manager.error();
  EXPECT_FALSE(manager->process);
  EXPECT_EQ(manager->device_udid, "U1");
  // Not Appium: the session request says so.
  auto session = runtime::block_on(rt, manager->client.create_session(build_ios_capabilities("U1", "x", std::nullopt)));
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error(), "No sessionId in response");
}

TEST(Appium, AdoptsTheEarlierManagersRunningServer) {
  auto sleeper = [] {
    util::SpawnOptions options;
    options.argv = {"sleep", "30"};
    return std::move(*util::spawn(options));
  };
  struct Case {
    const char* name;
    std::uint16_t earlier_port;
    bool earlier_running;
    bool adopted;
  };
  const std::vector<Case> cases = {
      {"same port, running", 4723, true, true},
      {"another port", 4724, true, false},
      {"same port, ended", 4723, false, false},
  };
  for (const Case& c : cases) {
    AppiumManager earlier{WebDriverClient(c.earlier_port), std::nullopt, sleeper()};
    const pid_t pid = earlier.process->pid();
    if (!c.earlier_running) {
      earlier.process->kill(SIGKILL);
      (void)earlier.process->wait();
    }
    AppiumManager later{WebDriverClient(4723), std::nullopt, std::nullopt};
    later.adopt_server_of(earlier);
    EXPECT_EQ(later.process.has_value(), c.adopted) << c.name;
    EXPECT_EQ(earlier.process.has_value(), !c.adopted) << c.name;
    if (c.adopted) {
      EXPECT_EQ(later.process->pid(), pid);
    }
  }
}

}  // namespace
}  // namespace corvane::webdriver
