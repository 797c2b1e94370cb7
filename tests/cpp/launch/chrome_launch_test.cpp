#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <stop_token>
#include <thread>

#include "cli/src/native/cdp/chrome.hpp"
#include "tests/cpp/launch/launch_test_support.hpp"
#include "tests/support/time_scale.hpp"

namespace corvane::cdp {
namespace {

using namespace std::chrono_literals;
using testing::count_entries;
using testing::eventually;
using testing::process_alive;
using testing::ScopedEnv;
using testing::ScratchDir;
using testing::stub_dir;
namespace fs = std::filesystem;

TEST(DevToolsActivePortFile, ReadsPortAndPath) {
  struct Case {
    const char* content;
    std::optional<std::string> url;
  };
  const Case cases[] = {
      {"9222\n", "ws://127.0.0.1:9222/devtools/browser"},
      {"9222", "ws://127.0.0.1:9222/devtools/browser"},
      {"9222\r\n/devtools/browser/abc\r\n", "ws://127.0.0.1:9222/devtools/browser/abc"},
      {" +9222 \n/devtools/browser/abc\nignored\n", "ws://127.0.0.1:9222/devtools/browser/abc"},
      {"9222\n\n", "ws://127.0.0.1:9222"},
      {"65535\n/p", "ws://127.0.0.1:65535/p"},
      {"70000\n/p", std::nullopt},
      {"-1\n/p", std::nullopt},
      {"abc\n/p", std::nullopt},
      {"+\n/p", std::nullopt},
      {"\n/p", std::nullopt},
      {"", std::nullopt},
  };
  ScratchDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    dir.write("DevToolsActivePort", c.content);
    auto port = read_devtools_active_port(dir.path());
    ASSERT_EQ(port.has_value(), c.url.has_value());
    if (port) { EXPECT_EQ("ws://127.0.0.1:" + std::to_string(port->port) + port->path, *c.url); }
  }
  EXPECT_FALSE(read_devtools_active_port(dir / "missing").has_value());
}

TEST(ChromeLaunchError, ShowsRelevantLinesOrTheLastFive) {
  struct Case {
    std::vector<std::string> lines;
    std::string expected;
  };
  const Case cases[] = {
      {{},
       "M (no stderr output from Chrome)\nHint: try passing --args \"--no-sandbox\" if Chrome crashes silently in your "
       "environment"},
      {{"1", "2", "3", "4", "5", "6", "7"}, "M\nChrome stderr (last 5 lines):\n  3\n  4\n  5\n  6\n  7"},
      {{"a", "b"}, "M\nChrome stderr (last 2 lines):\n  a\n  b"},
      {{"x", "Permission denied", "y", "ABORTING"}, "M\nChrome stderr:\n  Permission denied\n  ABORTING"},
      {{"No usable SANDBOX!", "x"},
       "M\nChrome stderr:\n  No usable SANDBOX!\nHint: try --args \"--no-sandbox\" (required in containers, VMs, and "
       "some Linux setups)"},
      {{"user NAMESPACE failed"},
       "M\nChrome stderr:\n  user NAMESPACE failed\nHint: try --args \"--no-sandbox\" (required in containers, VMs, "
       "and some Linux setups)"},
  };
  for (const auto& c : cases) EXPECT_EQ(chrome_launch_error("M", c.lines), c.expected);
}

// Each launch test gets its own temporary directory, so leftovers show.
class StubLaunch : public ::testing::Test {
 protected:
  ScratchDir tmp;
  ScopedEnv tmpdir{"TMPDIR", tmp.path().string()};
  LaunchLimits quick{2000ms, 10ms};

  LaunchOptions stub(const std::string& name) {
    LaunchOptions options;
    options.executable_path = (stub_dir("chrome") / name).string();
    return options;
  }
  int leftovers() { return count_entries(tmp.path(), "corvane-"); }
};

TEST_F(StubLaunch, MissingExecutableFailsThreeTimesWithNotices) {
  LaunchOptions options;
  options.executable_path = "/nonexistent/chrome \"x\"";
  ::testing::internal::CaptureStderr();
  auto launched = launch_chrome(options, quick);
  auto err = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(launched.has_value());
  EXPECT_EQ(launched.error(), "Failed to launch Chrome at \"/nonexistent/chrome \\\"x\\\"\": No such file or directory");
  EXPECT_EQ(err,
            "[chrome] Launch attempt 1/3 failed, retrying in 500ms...\n"
            "[chrome] Launch attempt 2/3 failed, retrying in 500ms...\n");
  EXPECT_EQ(leftovers(), 0);
}

TEST_F(StubLaunch, EarlyExitReportsBothStages) {
  struct Case {
    const char* stub;
    std::string expected;
  };
  const Case cases[] = {
      {"sandbox-fails",
       "Chrome exited early (exit code: 1) without writing DevToolsActivePort\n(also tried parsing stderr) Chrome "
       "exited before providing DevTools URL\nChrome stderr:\n  Sandbox setup failed\nHint: try --args "
       "\"--no-sandbox\" (required in containers, VMs, and some Linux setups)"},
      {"exit-at-once",
       "Chrome exited early (exit code: 1) without writing DevToolsActivePort\n(also tried parsing stderr) Chrome "
       "exited before providing DevTools URL (no stderr output from Chrome)\nHint: try passing --args "
       "\"--no-sandbox\" if Chrome crashes silently in your environment"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stub);
    ::testing::internal::CaptureStderr();
    auto launched = launch_chrome(stub(c.stub), quick);
    ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(launched.has_value());
    EXPECT_EQ(launched.error(), c.expected);
    EXPECT_EQ(leftovers(), 0);
  }
}

TEST_F(StubLaunch, AddressOnStandardErrorOnly) {
  auto launched = launch_chrome(stub("stderr-only"), quick);
  ASSERT_TRUE(launched.has_value()) << launched.error();
  EXPECT_EQ(launched->ws_url(), "ws://127.0.0.1:9/devtools/browser/stub");
}

TEST_F(StubLaunch, HangingBrowserTimesOutAndIsKilled) {
  ::testing::internal::CaptureStderr();
  auto started = std::chrono::steady_clock::now();
  auto launched = launch_chrome(stub("hangs"), LaunchLimits{300ms, 10ms});
  auto elapsed = std::chrono::steady_clock::now() - started;
  auto err = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(launched.has_value());
  EXPECT_EQ(launched.error(),
            "Timeout waiting for DevToolsActivePort\n(also tried parsing stderr) Timeout waiting for Chrome DevTools "
            "URL (no stderr output from Chrome)\nHint: try passing --args \"--no-sandbox\" if Chrome crashes silently "
            "in your environment");
  EXPECT_LT(elapsed, corvane::testing::scaled(5s));
  EXPECT_EQ(leftovers(), 0);
}

TEST_F(StubLaunch, DroppingTheProcessKillsItsWholeGroup) {
  long helper = 0, browser = 0;
  fs::path dir;
  {
    auto launched = launch_chrome(stub("forks"), quick);
    ASSERT_TRUE(launched.has_value()) << launched.error();
    EXPECT_EQ(launched->ws_url(), "ws://127.0.0.1:9222/devtools/browser/forks");
    browser = launched->pid();
    EXPECT_EQ(launched->process_group_id(), browser);
    EXPECT_EQ(::getpgid(pid_t(browser)), browser);
    ASSERT_TRUE(launched->temp_user_data_dir().has_value());
    dir = *launched->temp_user_data_dir();
    std::ifstream(dir / "helper.pid") >> helper;
    ASSERT_GT(helper, 0);
    EXPECT_TRUE(process_alive(helper));
  }
  EXPECT_TRUE(eventually([&] { return !process_alive(helper); }));
  EXPECT_FALSE(process_alive(browser));
  EXPECT_FALSE(fs::exists(dir));
}

TEST_F(StubLaunch, AUserDataDirArgumentIsWhereThePortFileIsRead) {
  ScratchDir profile;
  auto options = stub("forks");
  options.args = {"--user-data-dir=" + profile.path().string()};
  profile.write("DevToolsActivePort", "1\n/stale\n");
  auto launched = launch_chrome(options, quick);
  ASSERT_TRUE(launched.has_value()) << launched.error();
  EXPECT_EQ(launched->ws_url(), "ws://127.0.0.1:9222/devtools/browser/forks");
  EXPECT_TRUE(fs::exists(profile / "helper.pid"));
}

TEST_F(StubLaunch, StandardErrorKeepsDrainingAfterLaunch) {
  auto launched = launch_chrome(stub("floods"), quick);
  ASSERT_TRUE(launched.has_value()) << launched.error();
  // 4 MB through a 64 KB pipe: only a reader lets the stub finish.
  EXPECT_TRUE(eventually([&] { return fs::exists(*launched->temp_user_data_dir() / "flood.done"); }, 10s));
}

TEST_F(StubLaunch, WaitOrKillReturnsWhenTheBrowserEnds) {
  auto launched = launch_chrome(stub("stderr-only"), quick);
  ASSERT_TRUE(launched.has_value()) << launched.error();
  auto started = std::chrono::steady_clock::now();
  launched->wait_or_kill(5s);
  EXPECT_LT(std::chrono::steady_clock::now() - started, corvane::testing::scaled(3s));
}

TEST_F(StubLaunch, StopRequestEndsTheLaunchAndWhatItStarted) {
  std::stop_source stop;
  std::thread stopper([&] {
    std::this_thread::sleep_for(200ms);
    stop.request_stop();
  });
  ::testing::internal::CaptureStderr();
  auto started = std::chrono::steady_clock::now();
  auto launched = launch_chrome(stub("hangs"), LaunchLimits{30s, 10ms}, stop.get_token());
  auto elapsed = std::chrono::steady_clock::now() - started;
  auto err = ::testing::internal::GetCapturedStderr();
  stopper.join();
  ASSERT_FALSE(launched.has_value());
  EXPECT_EQ(launched.error(), "Chrome launch cancelled");
  EXPECT_EQ(err, "");  // no further attempt
  EXPECT_LT(elapsed, corvane::testing::scaled(5s));
  EXPECT_EQ(leftovers(), 0);
}

TEST_F(StubLaunch, FixedDebuggingPortIsReadFromStandardError) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> url;
    std::string error;
  };
  const Case cases[] = {
      {{"--remote-debugging-port=9555"}, "ws://127.0.0.1:9555/devtools/browser/fixed", ""},
      {{"--remote-debugging-port=7", "--remote-debugging-port=9556"}, "ws://127.0.0.1:9556/devtools/browser/fixed", ""},
      {{"--remote-debugging-port=1"},
       std::nullopt,
       "Chrome could not listen on the DevTools port 1 given by --remote-debugging-port in args (is another program "
       "using it?): [0101/000000.000:ERROR:devtools_http_handler.cc] Cannot start http server for devtools."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    auto options = stub("fixed-port");
    options.args = c.args;
    ::testing::internal::CaptureStderr();
    auto launched = launch_chrome(options, LaunchLimits{20s, 10ms});
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");  // one attempt
    ASSERT_EQ(launched.has_value(), c.url.has_value()) << (launched ? launched->ws_url() : launched.error());
    if (launched) EXPECT_EQ(launched->ws_url(), *c.url);
    else EXPECT_EQ(launched.error(), c.error);
  }
  EXPECT_EQ(leftovers(), 0);
}

TEST_F(StubLaunch, BrowserRunsGuardedWithAPrivateTmpdir) {
  pid_t guard = -1;
  fs::path private_tmp;
  {
    auto launched = launch_chrome(stub("forks"), quick);
    ASSERT_TRUE(launched.has_value()) << launched.error();
    guard = launched->guard_pid();
    EXPECT_TRUE(process_alive(guard));
    ASSERT_TRUE(launched->tmpdir().has_value());
    private_tmp = *launched->tmpdir();
    EXPECT_EQ(private_tmp.parent_path(), tmp.path());
    // The stub writes the port file just before it execs, and a process
    // in the middle of an exec shows an empty environment.
    std::string tmpdir;
    EXPECT_TRUE(eventually([&] {
      std::ifstream env_file("/proc/" + std::to_string(launched->pid()) + "/environ", std::ios::binary);
      std::string entry;
      while (std::getline(env_file, entry, '\0'))
        if (entry.starts_with("TMPDIR=")) tmpdir = entry.substr(7);
      return !tmpdir.empty();
    }));
    EXPECT_EQ(tmpdir, private_tmp.string());
  }
  EXPECT_FALSE(process_alive(guard));
  EXPECT_FALSE(fs::exists(private_tmp));
  EXPECT_EQ(leftovers(), 0);
}

// A real headless Chromium, found by the search.
class RealChromium : public ::testing::Test {
 protected:
  ScratchDir tmp;
  ScopedEnv tmpdir{"TMPDIR", tmp.path().string()};
};

TEST_F(RealChromium, LaunchesInItsOwnGroupAndEndsWithinTheLimit) {
  LaunchOptions options;
  options.args = testing::test_browser_args();
  auto launched = launch_chrome(options);
  ASSERT_TRUE(launched.has_value()) << launched.error();
  EXPECT_TRUE(launched->ws_url().starts_with("ws://127.0.0.1:")) << launched->ws_url();
  EXPECT_NE(launched->ws_url().find("/devtools/browser/"), std::string::npos);
  const pid_t pid = launched->pid();
  EXPECT_EQ(::getpgid(pid), pid);
  ASSERT_TRUE(launched->temp_user_data_dir().has_value());
  const auto dir = *launched->temp_user_data_dir();
  EXPECT_TRUE(fs::is_directory(dir));

  auto started = std::chrono::steady_clock::now();
  launched->wait_or_kill(5s);
  auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_GE(waited, 4900ms);
  EXPECT_LT(waited, 6s);
  EXPECT_FALSE(testing::group_alive(pid));
  launched = fail("dropped");
  EXPECT_FALSE(testing::group_alive(pid));
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_EQ(count_entries(tmp.path(), "corvane-"), 0);
}

TEST_F(RealChromium, HeadedWithoutADisplayGetsAVirtualOne) {
  ScopedEnv display("DISPLAY", std::nullopt);
  ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
  LaunchOptions options;
  options.headless = false;
  options.args = testing::test_browser_args();
  auto launched = launch_chrome(options);
  ASSERT_TRUE(launched.has_value()) << launched.error();
  EXPECT_TRUE(launched->ws_url().starts_with("ws://127.0.0.1:"));
}

TEST_F(RealChromium, HeadedWithoutXvfbReportsTheBrowsersOwnFailure) {
  ScopedEnv display("DISPLAY", std::nullopt);
  ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
  LaunchOptions options;
  options.headless = false;
  options.no_xvfb = true;
  options.args = testing::test_browser_args();
  ::testing::internal::CaptureStderr();
  auto launched = launch_chrome(options, LaunchLimits{10s, 10ms});
  ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(launched.has_value());
  EXPECT_TRUE(launched.error().starts_with("Chrome exited early (exit code: ")) << launched.error();
  EXPECT_EQ(count_entries(tmp.path(), "corvane-"), 0);
}

}  // namespace
}  // namespace corvane::cdp
