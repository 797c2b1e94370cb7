// The Lightpanda start: connect rounds, attachment attempts and the overall
// deadline, against a stub engine that relays to a scripted peer.

#include <signal.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "cli/src/native/browser/browser_manager.hpp"
#include "cli/src/runtime/runtime.hpp"
#include "tests/cpp/browser/fake_browser.hpp"
#include "tests/support/scoped_env.hpp"

namespace corvane::browser {
namespace {

using namespace std::chrono_literals;
using test::FakeBrowser;
using testing::FakeCdpPeer;
using testing::ScopedEnv;
using testing::ScratchDir;

// The line that each start failure must open with; the cause follows after "Last error: ".
const std::string kTimeout = "Timed out after 10000ms waiting for Lightpanda Target domain to initialize";

class LightpandaStart : public ::testing::Test {
 protected:
  // Launches the stub engine that declines WebSocket connections for `closed_for`.
  Result<BrowserManager> launch(std::chrono::seconds closed_for) {
    // The stub takes its settings from the environment it inherits, so they must be in place
    // before the launch begins.
    ScopedEnv env;
    env.set("TMPDIR", tmp.path().string())
        .set("LIGHTPANDA_STUB_PEER", "127.0.0.1:" + std::to_string(browser.peer.port()))
        .set("LIGHTPANDA_STUB_WS_AFTER", std::to_string(closed_for.count()))
        .set("LIGHTPANDA_STUB_PIDFILE", (tmp.path() / "pid").string());
    cdp::LaunchOptions options;
    options.executable_path =
        (std::filesystem::path(CORVANE_SOURCE_DIR) / "tests/support/stubs/lightpanda-gated/lightpanda").string();
    return runtime::block_on(rt, BrowserManager::launch(rt, std::move(options), std::string("lightpanda")));
  }

  // Signal 0 only asks whether the process exists. A child that has ended but was not reaped still
  // counts as existing, so false means that it was reaped too. A missing or empty pid file also
  // gives false.
  bool engine_running() {
    std::ifstream in(tmp.path() / "pid");
    long pid = 0;
    return in >> pid && pid > 0 && ::kill(static_cast<pid_t>(pid), 0) == 0;
  }

  runtime::Runtime rt{{.worker_threads = 2, .blocking_threads = 2}};
  ScratchDir tmp;
  FakeBrowser browser{{"T1"}};
};

TEST_F(LightpandaStart, AnEndpointThatOpensLateIsConnectedWithinTheFirstRound) {
  auto manager = launch(2s);
  ASSERT_TRUE(manager) << manager.error();
  EXPECT_TRUE(manager->process);
  // Attempts that the stub declines are not relayed, so the peer sees just the one that succeeded.
  EXPECT_EQ(browser.peer.connections(), 1u);
  EXPECT_EQ(manager->pages.size(), 1u);
  EXPECT_TRUE(engine_running());
  runtime::block_on(rt, manager->close_with_timeout(1000ms));
  // Assigning an error destroys the manager held in the result, so the check below runs after both
  // the close and the destructor.
  manager = fail("closed");
  EXPECT_FALSE(engine_running());
}

TEST_F(LightpandaStart, AFailedAttachmentIsRetriedOnANewConnection) {
  std::atomic<int> listings{0};
  browser.on_command([&](const nlohmann::json& command) -> std::optional<std::vector<std::string>> {
    // The counter moves only for listing commands, because && skips it for others. The first
    // listing fails; later ones get the default answer.
    if (command.value("method", "") == "Target.getTargets" && listings++ == 0)
      return std::vector<std::string>{FakeCdpPeer::error_reply(command["id"], "not yet")};
    return std::nullopt;
  });
  auto manager = launch(0s);
  ASSERT_TRUE(manager) << manager.error();
  EXPECT_EQ(listings, 2);
  // Each listing came from a client of its own: a new connection numbers its
  // commands from 1 again. (A slow start may add the readiness probe's
  // connection, which lists nothing.)
  std::vector<std::int64_t> listing_ids;
  for (const auto& text : browser.peer.received())
    if (nlohmann::json command = nlohmann::json::parse(text, nullptr, false); command.value("method", "") == "Target.getTargets")
      listing_ids.push_back(command.value("id", std::int64_t{0}));
  // In both cases the listing is the client's second command. A retry on the old connection would
  // carry a higher number.
  EXPECT_EQ(listing_ids, (std::vector<std::int64_t>{2, 2}));
  EXPECT_GE(browser.peer.connections(), 2u);
  runtime::block_on(rt, manager->close_with_timeout(1000ms));
}

TEST_F(LightpandaStart, AnEndpointThatNeverOpensFailsAfterTheDeadline) {
  // 60 s is far beyond the 10 s deadline, so the endpoint is still closed when the start gives up.
  auto manager = launch(60s);
  ASSERT_FALSE(manager);
  EXPECT_TRUE(manager.error().starts_with(kTimeout + "\nLast error: CDP WebSocket connect failed")) << manager.error();
  EXPECT_EQ(browser.peer.connections(), 0u);
  EXPECT_FALSE(engine_running());
}

TEST_F(LightpandaStart, AnAttachmentThatOverrunsTheDeadlineNamesBothTimeouts) {
  browser.on_command([](const nlohmann::json& command) -> std::optional<std::vector<std::string>> {
    // An empty list of frames means that no reply is sent, unlike nullopt, which asks for the
    // default answer. The listing therefore hangs until the deadline.
    if (command.value("method", "") == "Target.getTargets") return std::vector<std::string>{};
    return std::nullopt;
  });
  auto manager = launch(0s);
  ASSERT_FALSE(manager);
  // The timeout line appears twice: the interrupted attempt's error already starts with it, and
  // the start puts it in front again when it reports the last error.
  EXPECT_EQ(manager.error(), kTimeout + "\nLast error: " + kTimeout +
                                 "\nLast error: Target domain initialization attempt exceeded the remaining startup "
                                 "deadline");
  // A failed start must not leave its engine process behind.
  EXPECT_FALSE(engine_running());
}

}  // namespace
}  // namespace corvane::browser
