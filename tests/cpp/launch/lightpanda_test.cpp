/*
 * Tests the launching of Lightpanda: its arguments, the text of a launch error, the search for its
 * executable and the launch itself. The launch tests put a directory of stub programs first on
 * PATH, and each stub plays one outcome, such as serving, exiting early or staying silent. The
 * launcher probes for a DevTools address while it watches the process and keeps the last lines of
 * both output streams, which then appear in the error if the launch fails.
 */
#include "cli/src/native/cdp/lightpanda.hpp"

#include <gtest/gtest.h>

#include "cli/src/runtime/runtime.hpp"
#include "tests/cpp/launch/launch_test_support.hpp"
#include "tests/support/time_scale.hpp"

namespace corvane::cdp {
namespace {

using namespace std::chrono_literals;
using testing::ScopedEnv;
using testing::ScratchDir;
using testing::stub_dir;

TEST(LightpandaArgs, ServeOnLoopbackWithOptionalProxy) {
  EXPECT_EQ(build_lightpanda_serve_args(9222, std::nullopt),
            (std::vector<std::string>{"serve", "--host", "127.0.0.1", "--port", "9222"}));
  // The proxy is handed over as it was given, credentials included, as a separate argument after
  // its flag.
  EXPECT_EQ(build_lightpanda_serve_args(1, "http://u:p@proxy:3128"),
            (std::vector<std::string>{"serve", "--host", "127.0.0.1", "--port", "1", "--http_proxy",
                                      "http://u:p@proxy:3128"}));
}

TEST(LightpandaLogs, KeepTheLastFortyLinesAndComposeTheMessage) {
  LaunchLogBuffer logs{std::make_shared<LineBuffer>(), std::make_shared<LineBuffer>()};
  // With both buffers empty and no probe error, a note in brackets takes the place of the log
  // sections.
  EXPECT_EQ(lightpanda_launch_error("M", logs, std::nullopt), "M (no stdout/stderr output from Lightpanda)");
  // Of the 100 lines pushed, 40 remain, so the first one shown is 100 - 40 + 1 = 61.
  for (int i = 1; i <= 100; ++i) push_bounded(*logs.stderr_lines, "e" + std::to_string(i));
  push_bounded(*logs.stdout_lines, "o1");
  auto text = lightpanda_launch_error("M", logs, "probe failed");
  std::string expected = "M\nLast probe error: probe failed\nLightpanda stderr (last 40 lines):\n  e61";
  for (int i = 62; i <= 100; ++i) expected += "\n  e" + std::to_string(i);
  // The number in the heading is the count of lines held, here 1, and not the limit. The probe
  // error comes first, then stderr, then stdout.
  expected += "\nLightpanda stdout (last 1 lines):\n  o1";
  EXPECT_EQ(text, expected);
}

TEST(FindLightpanda, PathFirstThenTheHomeDirectory) {
  ScratchDir home;
  ScopedEnv home_env("HOME", home.path().string());
  // Hides any installed Lightpanda from the first lookup.
  ScopedEnv path("PATH", "/nonexistent");
  EXPECT_FALSE(find_lightpanda().has_value());
  home.write(".local/bin/lightpanda");
  EXPECT_EQ(find_lightpanda(), (home / ".local/bin/lightpanda").string());
  // Each step adds a place that outranks the ones before while those remain, so every new answer
  // proves precedence: .lightpanda beats .local/bin, and PATH beats both.
  home.write(".lightpanda/lightpanda");
  EXPECT_EQ(find_lightpanda(), (home / ".lightpanda/lightpanda").string());
  ScopedEnv stub_path("PATH", stub_dir("lightpanda-exit").string());
  EXPECT_EQ(find_lightpanda(), (stub_dir("lightpanda-exit") / "lightpanda").string());
}

// Launches with the stub named `stub` first on PATH.
class LightpandaLaunch : public ::testing::Test {
 protected:
  runtime::Runtime rt;
  ScratchDir tmp;
  ScopedEnv tmpdir{"TMPDIR", tmp.path().string()};

  Result<LightpandaProcess> launch(const std::string& stub, LightpandaLaunchOptions options = {}) {
    // PATH is changed for this call alone. block_on returns after the launch has finished, so the
    // variable is still in place whenever the launcher reads it.
    ScopedEnv path("PATH", stub_dir(stub).string() + ":/usr/bin:/bin");
    return runtime::block_on(rt, launch_lightpanda(std::move(options)));
  }
};

TEST_F(LightpandaLaunch, ServesDevToolsAndDiesWithItsProcess) {
  auto launched = launch("lightpanda-serve");
  ASSERT_TRUE(launched.has_value()) << launched.error();
  EXPECT_TRUE(launched->ws_url().starts_with("ws://127.0.0.1:")) << launched->ws_url();
  // Under load the version endpoint can miss its 500 ms limit; the target list then
  // answers with a page address.
  EXPECT_NE(launched->ws_url().find("/devtools/"), std::string::npos) << launched->ws_url();
  // Read before the kill and then used as a process group id, so the check also covers children
  // the engine started in that group.
  const int pid = launched->pid();
  launched->kill();
  EXPECT_FALSE(testing::group_alive(pid));
  launched->kill();  // a second kill is harmless
}

TEST_F(LightpandaLaunch, EarlyExitCarriesTheEnginesOutput) {
  // This stub writes nothing before it exits with status 1, while the next one floods both streams
  // and exits with status 3.
  auto silent = launch("lightpanda-exit");
  ASSERT_FALSE(silent.has_value());
  EXPECT_TRUE(silent.error().starts_with("Lightpanda exited before CDP became ready (status: exit status: 1)"))
      << silent.error();

  auto flood = launch("lightpanda-flood");
  ASSERT_FALSE(flood.has_value());
  EXPECT_TRUE(flood.error().starts_with("Lightpanda exited before CDP became ready (status: exit status: 3)"));
  EXPECT_NE(flood.error().find("Lightpanda stderr (last 40 lines):\n  err line 61\n"), std::string::npos) << flood.error();
  EXPECT_NE(flood.error().find("err line 100\n"), std::string::npos);
  EXPECT_NE(flood.error().find("Lightpanda stdout (last 40 lines):\n  out line 61\n"), std::string::npos);
}

TEST_F(LightpandaLaunch, ExplicitMissingExecutable) {
  LightpandaLaunchOptions options;
  options.executable_path = "/nonexistent/lightpanda";
  // A working stub is on PATH at the same time, so the error shows that an explicit path is not
  // replaced by one found elsewhere.
  auto launched = launch("lightpanda-exit", options);
  ASSERT_FALSE(launched.has_value());
  EXPECT_EQ(launched.error(), "Failed to launch Lightpanda at \"/nonexistent/lightpanda\": No such file or directory");
}

TEST_F(LightpandaLaunch, NotFoundAnywhere) {
  // An empty home closes the second place of the search. PATH still has /usr/bin and /bin, so the
  // test needs a machine without Lightpanda in them.
  ScratchDir home;
  ScopedEnv home_env("HOME", home.path().string());
  auto launched = launch("lightpanda-none");
  ASSERT_FALSE(launched.has_value());
  EXPECT_TRUE(launched.error().starts_with("Lightpanda not found. Install it from "));
  EXPECT_TRUE(launched.error().ends_with(" or use --executable-path."));
}

TEST_F(LightpandaLaunch, AnEngineThatNeverOpensItsPortTimesOut) {
  auto started = std::chrono::steady_clock::now();
  auto launched = launch("lightpanda-silent");
  auto elapsed = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(launched.has_value());
  EXPECT_TRUE(launched.error().starts_with("Timed out after 10000ms waiting for Lightpanda CDP endpoint on port "))
      << launched.error();
  EXPECT_NE(launched.error().find("\nLast probe error: All CDP discovery methods failed for 127.0.0.1:"),
            std::string::npos);
  EXPECT_NE(launched.error().find("Lightpanda stdout (last 1 lines):\n  starting"), std::string::npos);
  // The launcher must wait out its full 10 s, as the stub stays alive and might still open the
  // port. The upper bound leaves scaled time for the last probe and the cleanup.
  EXPECT_GE(elapsed, 10s);
  EXPECT_LT(elapsed, 10s + corvane::testing::scaled(3s));
}

}  // namespace
}  // namespace corvane::cdp
