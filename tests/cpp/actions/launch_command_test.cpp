// The launch command against real Chromium: local launch, reuse, relaunch,
// DevTools URL and port, rollback, the session setup replay and close.

#include "tests/cpp/actions/launch_browser_support.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "cli/src/native/actions/launch/launch_command.hpp"
#include "cli/src/native/actions/launch/session_setup.hpp"
#include "tests/support/fixture_server.hpp"
#include "tests/support/test_chromium.hpp"

namespace corvane::actions {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using launch_testing::kChromiumArgs;

// Chromium processes that are children of this test process.
std::vector<std::string> chromium_children() {
  std::vector<std::string> found;
  std::ifstream children("/proc/self/task/" + std::to_string(::getpid()) + "/children");
  std::string pid;
  while (children >> pid) {
    std::ifstream cmdline("/proc/" + pid + "/cmdline");
    std::string exe;
    // Reads up to the first NUL, which is the program name alone. Arguments that mention chromium
    // therefore do not count.
    std::getline(cmdline, exe, '\0');
    if (exe.find("chromium") != std::string::npos) found.push_back(pid + " " + exe);
  }
  return found;
}

// Runs the command, giving up on it after `limit` as a cancelled caller does.
boost::asio::awaitable<void> run_cancelled_after(DaemonState& state, Json command, std::chrono::milliseconds limit) {
  using namespace boost::asio::experimental::awaitable_operators;
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, limit);
  // The call creates the coroutine but does not start it. Both operands start under the ||
  // operator, which cancels the one that has not finished when the other completes.
  auto command_run = execute_command(state, std::move(command));
  auto deadline = timer.async_wait(boost::asio::use_awaitable);
  (void)co_await (std::move(command_run) || std::move(deadline));
}

class LaunchCommandTest : public launch_testing::LaunchBrowserTest {
 protected:
  // Without extras the command is the same on each call, which is what lets a second launch be
  // reused. An extra argument makes it a different launch.
  Json local_launch(std::vector<std::string> extra = {}) {
    Json args = kChromiumArgs;
    for (auto& arg : extra) args.push_back(arg);
    return Json{{"action", "launch"}, {"executablePath", "/usr/bin/chromium"}, {"args", args}};
  }
};

// One state goes through the whole life of a session: launch, reuse, replacement, replay of the
// setup on a new tab, close and a fresh launch. The steps build on each other, so their order
// matters.
TEST_F(LaunchCommandTest, LocalReuseRelaunchReplayAndClose) {
  testing::FixtureServer server;
  // The inline script copies the mark while the page is being parsed. It finds the value only if
  // the init script ran before it; otherwise the page records 'missing'.
  server.route("/page", [](const testing::FixtureRequest&) {
    return testing::FixtureResponse::html(
        "<html><script>window.__seenByPage = window.__setupMark || 'missing';</script>page</html>");
  });
  auto script = dir.write("mark.js", "window.__setupMark = 'from-init-script';");

  Json first = run(local_launch());
  ASSERT_EQ(first["success"], true) << first;
  EXPECT_EQ(first["data"]["launched"], true);
  EXPECT_EQ(first["data"]["relaunchedBrowser"], false);
  EXPECT_FALSE(first["data"].contains("reused"));
  const int first_pid = browser_pid();
  ASSERT_GT(first_pid, 0);
  ASSERT_TRUE(state->launch_hash);

  Json again = run(local_launch());
  ASSERT_EQ(again["success"], true) << again;
  EXPECT_EQ(again["data"]["reused"], true);
  EXPECT_EQ(again["data"]["relaunchedBrowser"], false);
  // The same pid shows that the running browser was kept, whatever the reply claims.
  EXPECT_EQ(browser_pid(), first_pid);

  // The extra argument is enough to rule out reuse. The init script and user agent come along so
  // that the launch records them for later tabs.
  Json changed = local_launch({"--lang=de"});
  changed["initScripts"] = Json::array({script.string()});
  changed["userAgent"] = "CorvaneTest/1.0";
  Json relaunched = run(changed);
  ASSERT_EQ(relaunched["success"], true) << relaunched;
  EXPECT_EQ(relaunched["data"]["relaunchedBrowser"], true);
  EXPECT_FALSE(relaunched["data"].contains("reused"));
  EXPECT_TRUE(launch_testing::wait_group_gone(first_pid, 5s)) << "the replaced browser is still running";
  const int pid = browser_pid();
  ASSERT_GT(pid, 0);
  EXPECT_NE(pid, first_pid);
  // Read while the browser runs, because its /proc entry disappears with the process. The check
  // after close needs the path.
  auto profile = launch_testing::user_data_dir_of(pid);

  // The launch recorded its init script; a timezone set later joins it.
  ASSERT_EQ(state->session_setup.init_scripts.size(), 1u);
  EXPECT_EQ(state->session_setup.init_scripts[0].identifier, "init-script-1");
  EXPECT_EQ(state->session_setup.user_agent, "CorvaneTest/1.0");
  // Written straight into the recorded setup, with no command sent to the browser. The new tab can
  // get this timezone only from the replay below.
  state->session_setup.timezone_id = "Asia/Tokyo";

  // A new page gets the setup before its first document.
  auto opened = runtime::block_on(rt, state->browser->tab_new(std::nullopt, std::nullopt));
  ASSERT_TRUE(opened) << opened.error();
  auto session = state->browser->active_session_id();
  ASSERT_TRUE(session);
  // The new tab's session has not had the setup yet, so it must be reported as pending.
  ASSERT_EQ(runtime::block_on(rt, session_setup_pending(*state)), true);
  // The replay has to come before navigate: an init script acts on documents created after it was
  // added, so the page would otherwise load without the mark.
  auto replayed = runtime::block_on(rt, apply_session_setup(*state, *session));
  ASSERT_TRUE(replayed) << replayed.error();
  // The script is registered per session, and the record now holds an entry for the new tab.
  EXPECT_TRUE(state->session_setup.init_scripts[0].session_identifiers.contains(*session));
  auto loaded = runtime::block_on(rt, state->browser->navigate(server.url("/page"), browser::WaitUntil::Load));
  ASSERT_TRUE(loaded) << loaded.error();
  auto seen = runtime::block_on(
      rt, state->browser->evaluate(
              "[window.__seenByPage, navigator.userAgent, Intl.DateTimeFormat().resolvedOptions().timeZone]"));
  ASSERT_TRUE(seen) << seen.error();
  // One array checks three parts of the replay: the init script, the user agent and the timezone.
  EXPECT_EQ(*seen, (Json{"from-init-script", "CorvaneTest/1.0", "Asia/Tokyo"}));

  // Close: the process group goes within 5 s, its profile with it.
  Json closed = run({{"action", "close"}});
  ASSERT_EQ(closed["success"], true) << closed;
  EXPECT_EQ(closed["data"]["closed"], true);
  EXPECT_FALSE(state->browser);
  // With the hash and the recorded setup cleared, a later launch has nothing to match and no old
  // script to replay.
  EXPECT_FALSE(state->launch_hash);
  EXPECT_TRUE(state->session_setup.init_scripts.empty());
  EXPECT_TRUE(launch_testing::wait_group_gone(pid, 5s));
  // The path is optional, so the directory is checked only when the command line named one.
  if (profile) {
    EXPECT_FALSE(fs::exists(*profile)) << *profile;
  }

  // The engine is usable again and nothing is reused after a close.
  Json after = run(local_launch());
  ASSERT_EQ(after["success"], true) << after;
  // False although a browser ran earlier: the close had already removed it, so this launch
  // replaces nothing.
  EXPECT_EQ(after["data"]["relaunchedBrowser"], false);
  EXPECT_FALSE(after["data"].contains("reused"));
}

TEST_F(LaunchCommandTest, DevToolsUrlAndPortAttachWithoutOwningTheBrowser) {
  auto chromium = testing::TestChromium::start();
  ASSERT_TRUE(chromium) << chromium.error();
  // This Chromium belongs to the test, which keeps it running while the daemon attaches and
  // detaches.
  const std::string ws = (*chromium)->ws_url();

  Json attached = run({{"action", "launch"}, {"cdpUrl", ws}});
  ASSERT_EQ(attached["success"], true) << attached;
  EXPECT_EQ(attached["data"]["launched"], true);
  EXPECT_EQ(attached["data"]["relaunchedBrowser"], false);
  // An attached browser has no process object. That is how the state tells it from one it
  // launched.
  EXPECT_FALSE(state->browser->process);

  Json reused = run({{"action", "launch"}, {"cdpUrl", ws}});
  EXPECT_EQ(reused["data"]["reused"], true) << reused;

  Json by_port = run({{"action", "launch"}, {"cdpPort", (*chromium)->port()}});
  ASSERT_EQ(by_port["success"], true) << by_port;
  // It is the same Chromium, but the identity changes from a URL to a port. The old connection is
  // therefore replaced and the reply reports a relaunch.
  EXPECT_EQ(by_port["data"]["relaunchedBrowser"], true);
  EXPECT_FALSE(by_port["data"].contains("reused"));

  // A port given as text is no port: the launch is local and replaces the attachment.
  Json text_port = run({{"action", "launch"}, {"cdpPort", "9"}, {"executablePath", "/usr/bin/chromium"},
                        {"args", kChromiumArgs}});
  ASSERT_EQ(text_port["success"], true) << text_port;
  // A process object proves that a local browser was started.
  EXPECT_TRUE(state->browser->process);

  // Closing an attached browser only drops the connection.
  run({{"action", "launch"}, {"cdpUrl", ws}});
  Json closed = run({{"action", "close"}});
  ASSERT_EQ(closed["success"], true) << closed;
  // Attaching again at the same address works only if that Chromium is still running, which is the
  // proof that close left it alone.
  Json back = run({{"action", "launch"}, {"cdpUrl", ws}});
  ASSERT_EQ(back["success"], true) << "the attached browser did not survive close: " << back;
}

TEST_F(LaunchCommandTest, FailedLaunchLeavesNothingRunning) {
  // The browser starts, then its state file cannot be loaded: rolled back.
  Json command = local_launch();
  // Nothing was written to this path, so loading the state has to fail.
  command["storageState"] = (dir.path() / "missing-state.json").string();
  Json failed = run(command);
  ASSERT_EQ(failed["success"], false) << failed;
  EXPECT_FALSE(state->browser);
  // The failed launch may not leave its hash behind, or a later launch could be compared with a
  // browser that is not there.
  EXPECT_FALSE(state->launch_hash);

  EXPECT_EQ(chromium_children(), std::vector<std::string>{});

  // Refused before anything starts.
  Json refused = run({{"action", "launch"}, {"caCert", "/x.pem"}, {"clearCaCert", true}});
  EXPECT_EQ(refused["error"], "Cannot use --ca-cert with --no-ca-cert");
  // Nothing needs to listen at this address. The combination is refused first, so the answer is
  // the policy message and no connection error.
  Json blocked = run({{"action", "launch"}, {"allowedDomains", "a.test"}, {"cdpUrl", "ws://127.0.0.1:1/"}});
  EXPECT_EQ(blocked["error"],
            "--allowed-domains is not supported with --cdp because WebRTC containment cannot be installed before "
            "existing page scripts run");
  // Unset for the rest of this test, so that a key in the developer's environment cannot change
  // the outcome. The capital letter in the provider name also shows that case does not matter.
  testing::ScopedEnv env("BROWSERBASE_API_KEY", std::nullopt);
  Json provider = run({{"action", "launch"}, {"provider", "Browserbase"}});
  EXPECT_EQ(provider["error"], "BROWSERBASE_API_KEY environment variable is not set");
  EXPECT_FALSE(state->browser);
}

TEST_F(LaunchCommandTest, FailedStartKeepsTheBrowsersOwnWords) {
  const auto stub = dir.path() / "chrome-stub";
  // The temporary stream is closed at the end of this statement. The script is complete, and no
  // longer open for writing, before it is made executable and run.
  std::ofstream(stub) << "#!/bin/sh\necho 'display connection timeout' >&2\nexit 3\n";
  fs::permissions(stub, fs::perms::owner_all);
  Json failed = run({{"action", "launch"}, {"executablePath", stub.string()}});
  ASSERT_EQ(failed["success"], false) << failed;
  const std::string error = failed["error"];
  // The message has to carry both facts the stub leaves behind: its exit status and the line it
  // wrote to stderr.
  EXPECT_NE(error.find("exit code: 3"), std::string::npos) << error;
  EXPECT_NE(error.find("display connection timeout"), std::string::npos) << error;
  // The general rewriting would change this text, so the inequality shows that the launch error
  // was passed on without it.
  EXPECT_NE(error, to_ai_friendly_error(error));  // what the advice would have made of it
}

TEST_F(LaunchCommandTest, CancelledStartAnswersAtOnceAndStopsTheBrowser) {
  // A browser that takes a second before it starts: the cancel comes during
  // the start however fast the machine is.
  testing::ScratchDir dir;
  // exec puts Chromium in place of the shell under the same pid, and "$@" hands over the launch
  // arguments unchanged.
  const auto slow = dir.write("slow-chromium", "#!/bin/sh\nsleep 1\nexec /usr/bin/chromium \"$@\"\n");
  std::filesystem::permissions(slow, std::filesystem::perms::owner_all);
  Json launch = local_launch();
  launch["executablePath"] = slow.string();
  const auto began = std::chrono::steady_clock::now();
  // The 300 ms limit falls within the script's one-second sleep, so the launch is given up before
  // Chromium itself has begun.
  runtime::block_on(rt, run_cancelled_after(*state, std::move(launch), 300ms));
  const auto answered = std::chrono::steady_clock::now() - began;
  // The time is recorded for the test report and not asserted, so a slow machine does not fail the
  // test here.
  RecordProperty("cancelled_launch_ms",
                 std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(answered).count()));
  EXPECT_FALSE(state->browser);
  // The start finishes on the pool; its browser is stopped, not kept.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!chromium_children().empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(50ms);
  EXPECT_EQ(chromium_children(), std::vector<std::string>{});
  // The same state must accept a new launch after the cancelled one.
  Json after = run(local_launch());
  EXPECT_EQ(after["success"], true) << after;
}

// Known options are copied as they are, even an engine that is a number, and the unknown x is
// dropped. A boolean headless is turned round: true becomes headed false. The text "false" is not
// a boolean, so it adds nothing and the result is an empty object.
TEST(ProviderLaunchOptions, FromCommand) {
  EXPECT_EQ(provider_plugin_launch_options_from_command(
                Json{{"headless", true}, {"engine", 3}, {"userAgent", "UA"}, {"colorScheme", "dark"}, {"x", 1}}),
            (Json{{"headed", false}, {"engine", 3}, {"userAgent", "UA"}, {"colorScheme", "dark"}}));
  EXPECT_EQ(provider_plugin_launch_options_from_command(Json{{"headless", "false"}}), Json::object());
}

}  // namespace
}  // namespace corvane::actions
