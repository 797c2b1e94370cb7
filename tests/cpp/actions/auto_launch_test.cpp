// The automatic launch against real Chromium: the first command that needs a
// browser gets one, a killed browser is replaced, and an attached session
// finds its bound tab again (or reports it gone).

#include "tests/cpp/actions/launch_browser_support.hpp"

#include <thread>

#include "cli/src/native/actions/action_table.hpp"
#include "cli/src/native/actions/launch/auto_launch.hpp"
#include "cli/src/native/tab_binding/binding_file.hpp"
#include "tests/support/fixture_server.hpp"
#include "tests/support/test_chromium.hpp"
#include "tests/support/time_scale.hpp"

namespace corvane::actions {
namespace {

using namespace std::chrono_literals;

class AutoLaunchTest : public launch_testing::LaunchBrowserTest {};

TEST_F(AutoLaunchTest, FirstCommandLaunchesAndAKilledBrowserIsReplaced) {
  Json first = run({{"action", "pause"}});
  ASSERT_EQ(first["success"], true) << first;
  const Json& lifecycle = first["data"]["lifecycle"];
  EXPECT_EQ(lifecycle["launched"], true);
  EXPECT_EQ(lifecycle["reused"], false);
  EXPECT_EQ(lifecycle["relaunchedBrowser"], false);
  EXPECT_EQ(lifecycle["effectiveLaunch"]["browserLaunched"], true);
  EXPECT_EQ(lifecycle["effectiveLaunch"]["engine"], "chrome");
  ASSERT_TRUE(state->launch_hash);
  EXPECT_EQ(lifecycle["effectiveLaunch"]["launchHash"], *state->launch_hash);
  const int pid = browser_pid();
  ASSERT_GT(pid, 0);

  Json second = run({{"action", "pause"}});
  EXPECT_EQ(second["data"]["lifecycle"]["reused"], true) << second;
  EXPECT_EQ(second["data"]["lifecycle"]["launched"], false);

  ASSERT_EQ(::kill(-pid, SIGKILL), 0);
  ASSERT_TRUE(launch_testing::wait_group_gone(pid, 5s) || state->browser->has_process_exited());

  Json third = run({{"action", "pause"}});
  ASSERT_EQ(third["success"], true) << third;
  EXPECT_EQ(third["data"]["lifecycle"]["launched"], true);
  EXPECT_EQ(third["data"]["lifecycle"]["relaunchedBrowser"], true);
  EXPECT_NE(browser_pid(), pid);
  EXPECT_GT(browser_pid(), 0);
}

TEST_F(AutoLaunchTest, AStateFileThatDoesNotLoadKeepsTheBrowser) {
  const auto file = dir.path() / "state.json";
  std::ofstream(file) << R"({"cookies": [], "origins": []})";
  env.set("CORVANE_STATE", file.string());

  Json first = run({{"action", "pause"}});
  ASSERT_EQ(first["success"], true) << first;
  EXPECT_EQ(first["data"]["lifecycle"]["launched"], true);
  EXPECT_EQ(first["data"]["lifecycle"]["effectiveLaunch"]["browserLaunched"], true) << first;
  ASSERT_TRUE(state->browser);
  const int pid = browser_pid();
  ASSERT_GT(pid, 0);

  Json second = run({{"action", "pause"}});
  ASSERT_EQ(second["success"], true) << second;
  EXPECT_EQ(second["data"]["lifecycle"]["reused"], true) << second;
  EXPECT_EQ(second["data"]["lifecycle"]["launched"], false);
  EXPECT_EQ(browser_pid(), pid);
}

// Answers with the active tab, so a vanished bound tab shows as "tab_gone".
boost::asio::awaitable<Result<Json>> active_tab_handler(HandlerArgs args) {
  auto target = args.state.browser->active_target_id();
  if (!target) co_return fail(std::move(target.error()));
  co_return Json{{"targetId", *target}};
}

TEST_F(AutoLaunchTest, AttachedSessionFindsItsBoundTabOrReportsItGone) {
  register_handler("test_active_tab", active_tab_handler);
  testing::FixtureServer server;
  server.route("/bound", [](const testing::FixtureRequest&) { return testing::FixtureResponse::text("bound"); });
  auto chromium = testing::TestChromium::start();
  ASSERT_TRUE(chromium) << chromium.error();
  env.set("CORVANE_CDP", (*chromium)->ws_url());

  // Bind a second tab and let the command's post-processing persist it.
  ASSERT_EQ(run({{"action", "pause"}})["success"], true);
  auto opened = runtime::block_on(rt, state->browser->tab_new(server.url("/bound?secret=1"), std::nullopt));
  ASSERT_TRUE(opened) << opened.error();
  const std::string bound = (*opened)["targetId"];
  Json persisted = run({{"action", "test_active_tab"}});
  ASSERT_EQ(persisted["data"]["targetId"], bound) << persisted;
  auto binding = tab_binding::load_for_namespace("default", std::nullopt);
  ASSERT_TRUE(binding && *binding);
  EXPECT_EQ((*binding)->targetId, bound);
  EXPECT_EQ((*binding)->url, server.url("/bound"));

  // A new engine attaching to the same browser selects the bound tab again.
  shut_down();
  state = new_state();
  Json reattached = run({{"action", "test_active_tab"}});
  ASSERT_EQ(reattached["success"], true) << reattached;
  EXPECT_EQ(reattached["data"]["targetId"], bound);

  // Pinned, then the tab vanishes behind the engine's back.
  ASSERT_EQ(run({{"action", "pause"}, {"pinTab", true}})["success"], true);
  Json close_target{{"targetId", bound}};
  auto gone = runtime::block_on(rt, state->browser->client->send_command("Target.closeTarget", close_target));
  ASSERT_TRUE(gone) << gone.error();
  // The close answers before the tab has left the browser's list, later on
  // a loaded machine: the next engine must not find it there.
  const auto deadline = std::chrono::steady_clock::now() + testing::scaled(10s);
  auto listed = [&] {
    auto targets = runtime::block_on(rt, state->browser->client->send_command("Target.getTargets", Json::object()));
    if (!targets) return false;
    for (const Json& info : (*targets)["targetInfos"])
      if (info.value("targetId", "") == bound) return true;
    return false;
  };
  while (listed() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
  ASSERT_FALSE(listed()) << "the closed tab stays listed";
  shut_down();
  state = new_state();
  EXPECT_TRUE(state->pin_tab);  // from the binding file
  Json lost = run({{"action", "test_active_tab"}});
  EXPECT_EQ(lost["success"], false) << lost;
  EXPECT_EQ(lost["code"], "tab_gone");
  EXPECT_EQ(lost["data"]["targetId"], bound) << lost;
  EXPECT_EQ(lost["data"]["lastUrl"], server.url("/bound")) << lost;
  auto kept = tab_binding::load_for_namespace("default", std::nullopt);
  ASSERT_TRUE(kept && *kept);
  EXPECT_EQ((*kept)->targetId, bound);  // a pinned session keeps its binding file
}

TEST_F(AutoLaunchTest, CaTrustRefusesAttachedLaunches) {
  env.set("CORVANE_CDP", "ws://127.0.0.1:1/devtools/browser/x");
  state->effective_ca_cert = EffectiveCaCert{"/ca.pem", {}};
  auto launched = runtime::block_on(rt, auto_launch(*state, {}));
  ASSERT_FALSE(launched);
  EXPECT_TRUE(launched.error().starts_with("CA trust is active for this session")) << launched.error();
}

}  // namespace
}  // namespace corvane::actions
