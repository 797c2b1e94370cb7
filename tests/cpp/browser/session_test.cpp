// Sessions against a real headless Chromium and pages of the fixture server.

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "cli/src/native/browser/browser_manager.hpp"
#include "cli/src/runtime/runtime.hpp"
#include "tests/support/fixture_server.hpp"
#include "tests/support/test_chromium.hpp"
#include "tests/support/chromium_args.hpp"
#include "tests/support/time_scale.hpp"

namespace corvane::browser {
namespace {

using namespace std::chrono_literals;
using testing::FixtureResponse;
using testing::FixtureServer;
using testing::TestChromium;

// Tests that call launch() need a Chromium binary at this exact path. The arguments come from the
// test support headers, so a change there reaches these launches too.
cdp::LaunchOptions test_launch_options() {
  cdp::LaunchOptions options;
  options.executable_path = "/usr/bin/chromium";
  options.args = corvane::testing::kChromiumTestArgs;
  return options;
}

// The header declares the body as HTML, which the title checks and the script in /late rely on.
FixtureResponse html(std::string body) {
  FixtureResponse response = FixtureResponse::text(std::move(body));
  response.headers.emplace_back("Content-Type", "text/html; charset=utf-8");
  return response;
}

// Signal 0 delivers nothing and only probes the pid. A child that has exited but was not yet
// reaped still counts as running, so for a child a false result also means that it was reaped.
bool process_running(int pid) { return ::kill(pid, 0) == 0; }

// Probes about every 50 ms until the limit passes. With a zero limit it returns false without
// probing at all.
bool gone_within(int pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!process_running(pid)) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// Gives each test its own runtime and fixture server. The routes differ mainly in timing: /page
// answers at once, /late has network traffic after its load event, and /slow-load cannot reach its
// load event until /hang answers.
class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.route("/page", [](const auto&) {
      return html("<html><head><title>Fixture</title></head><body>hi</body></html>");
    });
    server.route("/late-data", [](const auto&) {
      FixtureResponse response = FixtureResponse::text("late");
      response.delay = 1000ms;
      return response;
    });
    // The fetch starts only inside the load handler, so a wait for Load can end while /late-data
    // is still outstanding. Only a wait for network idle has to cover that request.
    server.route("/late", [](const auto&) {
      return html(
          "<html><body><script>window.addEventListener('load', () => { fetch('/late-data'); });</script></body></html>");
    });
    server.route("/slow-load", [](const auto&) { return html("<html><body><img src='/hang'></body></html>"); });
    // A page's load event waits for its images, so this 6000 ms answer holds back the load of
    // /slow-load well past the 500 ms limit that the timeout test sets.
    server.route("/hang", [](const auto&) {
      FixtureResponse response = FixtureResponse::text("never");
      response.delay = 6000ms;
      return response;
    });
  }

  // Blocks the test thread until the coroutine has finished, which lets the tests read as a plain
  // sequence of steps.
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return runtime::block_on(rt, std::move(task));
  }

  // Throws because the fatal gtest assertions work only in functions returning void. An uncaught
  // exception still fails the test, with the launch error as its message.
  BrowserManager launch() {
    auto manager = run(BrowserManager::launch(rt, test_launch_options(), std::nullopt));
    if (!manager) throw std::runtime_error(manager.error());
    return std::move(*manager);
  }

  runtime::Runtime rt{{.worker_threads = 2, .blocking_threads = 2}};
  FixtureServer server;
};

// Tab numbers are handed out once and not reused. The two refused labels use up no number, so the
// tabs opened here are t2, t3 and t4, and t4 keeps that number although t2 is closed by then.
TEST_F(SessionTest, LaunchedTabsKeepTheirNumbers) {
  BrowserManager manager = launch();
  ASSERT_EQ(manager.pages.size(), 1u);
  EXPECT_EQ(manager.pages[0].tab_id, 1u);
  EXPECT_TRUE(manager.active_session_id());
  EXPECT_TRUE(run(manager.is_connection_alive()));
  EXPECT_FALSE(manager.has_process_exited());

  auto t2 = run(manager.tab_new(server.url("/page"), "docs"));
  ASSERT_TRUE(t2) << t2.error();
  EXPECT_EQ((*t2)["tabId"], "t2");
  EXPECT_EQ((*t2)["label"], "docs");
  EXPECT_EQ((*t2)["total"], 2);
  auto same_label = run(manager.tab_new(std::nullopt, "docs"));
  EXPECT_EQ(same_label.error(), "Label `docs` is already used by another tab; labels must be unique within a session");
  // Searching backwards from position 0 can match only at the start, so a result of 0 means that
  // the message begins with this text. The rest of the message is left open.
  EXPECT_EQ(run(manager.tab_new(std::nullopt, "9x")).error().rfind("Invalid tab label `9x`", 0), 0u);

  auto t3 = run(manager.tab_new(std::nullopt, std::nullopt));
  ASSERT_TRUE(t3);
  EXPECT_EQ((*t3)["url"], "about:blank");
  EXPECT_TRUE((*t3)["label"].is_null());

  const std::string t2_target = (*t2)["targetId"];
  // A reference resolves to the position in pages, not to the tab number: t2 is the second entry,
  // hence 1. The label and the target id must lead to the same entry.
  EXPECT_EQ(*manager.resolve_tab_ref(*TabRef::parse("docs")), 1u);
  EXPECT_EQ(*manager.resolve_tab_ref(TabRef{TabRef::TargetId{t2_target}}), 1u);
  // The tab is closed by a raw CDP command instead of a manager method, so the test then drops the
  // page entry itself.
  ASSERT_TRUE(run(manager.client->send_command("Target.closeTarget", Json{{"targetId", t2_target}})));
  manager.remove_page_by_target_id(t2_target);
  auto t4 = run(manager.tab_new(std::nullopt, std::nullopt));
  ASSERT_TRUE(t4);
  EXPECT_EQ((*t4)["tabId"], "t4");
  EXPECT_EQ(manager.resolve_tab_ref(*TabRef::parse("t2")).error(),
            "Tab t2 not found; run `corvane tab` to list open tabs");

  // The new tab works: script runs in it.
  auto two = run(manager.evaluate("1 + 1"));
  ASSERT_TRUE(two) << two.error();
  EXPECT_EQ(*two, 2);
  EXPECT_EQ(run(manager.evaluate("throw new Error('boom')")).error().rfind("Evaluation error: Error: boom", 0), 0u);

  // The pid must be read before the close, because process is empty afterwards.
  const int pid = manager.process->pid();
  run(manager.close_with_timeout(std::nullopt));
  EXPECT_TRUE(gone_within(pid, 5000ms));
  EXPECT_FALSE(manager.process);
  run(manager.close_with_timeout(std::nullopt));  // a second close is harmless
}

TEST_F(SessionTest, NavigatesWithEachLoadState) {
  BrowserManager manager = launch();
  for (auto state : {WaitUntil::Load, WaitUntil::DomContentLoaded, WaitUntil::None}) {
    auto navigated = run(manager.navigate(server.url("/page"), state));
    ASSERT_TRUE(navigated) << navigated.error();
    EXPECT_EQ((*navigated)["targetId"], manager.pages[0].target_id);
  }
  // The loop ended with WaitUntil::None, which need not leave a finished document. Waiting for
  // Load here makes the title available for the checks below.
  auto loaded = run(manager.navigate(server.url("/page"), WaitUntil::Load));
  ASSERT_TRUE(loaded);
  EXPECT_EQ((*loaded)["title"], "Fixture");
  EXPECT_EQ((*loaded)["url"], server.url("/page"));
  EXPECT_EQ(manager.pages[0].title, "Fixture");
  // An origin is scheme, host and port without the path, and the set holds it once although four
  // navigations went there.
  EXPECT_EQ(manager.visited_origins, std::set<std::string>{"http://127.0.0.1:" + std::to_string(server.port())});
  // The load is already over, so this wait can succeed only if it does not insist on a new load
  // event.
  EXPECT_TRUE(run(manager.wait_for_lifecycle_external(*manager.active_session_id(), WaitUntil::Load)));

  // The page fetches at its load event and the answer takes 1 s.
  const auto began = std::chrono::steady_clock::now();
  auto idle = run(manager.navigate(server.url("/late"), WaitUntil::NetworkIdle));
  ASSERT_TRUE(idle) << idle.error();
  EXPECT_EQ(server.count("/late-data"), 1u);
  // The bound is the 1000 ms delay of /late-data plus 500 ms more, so the wait must go on for a
  // while after the answer instead of ending with it.
  EXPECT_GE(std::chrono::steady_clock::now() - began, 1500ms);
  run(manager.close_with_timeout(std::nullopt));
}

TEST_F(SessionTest, NavigationFailuresAndLimits) {
  BrowserManager manager = launch();
  // A port nobody listens on.
  auto refused = run(manager.navigate("http://127.0.0.1:9/", WaitUntil::Load));
  ASSERT_FALSE(refused);
  // Chromium itself blocks port 9, so this error comes without a connection attempt.
  EXPECT_EQ(refused.error(), "Navigation failed: net::ERR_UNSAFE_PORT");
  auto refused_port = run(manager.navigate("http://127.0.0.1:1/", WaitUntil::Load));
  ASSERT_FALSE(refused_port);
  EXPECT_EQ(refused_port.error().rfind("Navigation failed: net::ERR_", 0), 0u) << refused_port.error();
  // Neither failed navigation may leave an origin behind.
  EXPECT_TRUE(manager.visited_origins.empty());

  // The 500 ms limit is far below the 6000 ms that /hang takes, so both waits below run into it.
  // Each error names what was waited for.
  manager.default_timeout_ms = 500;
  auto timed_out = run(manager.navigate(server.url("/slow-load"), WaitUntil::Load));
  ASSERT_FALSE(timed_out) << timed_out->dump();
  EXPECT_EQ(timed_out.error(), "Timeout waiting for Page.loadEventFired");
  auto idle_timed_out = run(manager.navigate(server.url("/slow-load"), WaitUntil::NetworkIdle));
  ASSERT_FALSE(idle_timed_out);
  EXPECT_EQ(idle_timed_out.error(), "Timeout waiting for networkidle");
  EXPECT_EQ(timed_out.error(), "Timeout waiting for Page.loadEventFired");
  run(manager.close_with_timeout(std::nullopt));
}

TEST_F(SessionTest, WaitsEndWhenTheConnectionCloses) {
  BrowserManager manager = launch();
  const auto session = *manager.active_session_id();
  // Subscribing while the browser is alive gives the waits a receiver that sees the connection
  // end. Both waits use it, so the closure must still be reported the second time.
  auto events = manager.client->subscribe();
  manager.process->wait_or_kill(0ms);  // the browser dies under the wait
  const auto began = std::chrono::steady_clock::now();
  auto waited = run(manager.wait_for_lifecycle(events, session, WaitUntil::NetworkIdle));
  EXPECT_EQ(waited.error(), "CDP connection closed");
  auto loaded = run(manager.wait_for_lifecycle(events, session, WaitUntil::Load));
  EXPECT_EQ(loaded.error(), "CDP connection closed");
  EXPECT_LT(std::chrono::steady_clock::now() - began, corvane::testing::scaled(5s));
  EXPECT_TRUE(manager.has_process_exited());
  EXPECT_FALSE(run(manager.is_connection_alive()));
}

TEST_F(SessionTest, ConnectsToARunningBrowserAndLeavesItRunning) {
  auto chromium = TestChromium::start();
  ASSERT_TRUE(chromium) << chromium.error();
  // The same browser is reached through its WebSocket URL, a bare port number and an HTTP address.
  // Each round closes its manager before the next one connects.
  for (std::string endpoint : {(*chromium)->ws_url(), std::to_string((*chromium)->port()),
                               "http://127.0.0.1:" + std::to_string((*chromium)->port())}) {
    auto manager = run(BrowserManager::connect_cdp(rt, endpoint));
    ASSERT_TRUE(manager) << endpoint << ": " << manager.error();
    // A manager that only connected owns no process, so its close has no browser to end and
    // has_process_exited() stays false.
    EXPECT_FALSE(manager->process);
    EXPECT_GE(manager->pages.size(), 1u);
    EXPECT_TRUE(manager->active_session_id());
    EXPECT_FALSE(manager->has_process_exited());
    auto navigated = run(manager->navigate(server.url("/page"), WaitUntil::Load));
    EXPECT_TRUE(navigated) << navigated.error();
    run(manager->close_with_timeout(std::nullopt));
  }
  // Still there after three orderly closes.
  auto again = run(BrowserManager::connect_cdp(rt, (*chromium)->ws_url()));
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(run(again->is_connection_alive()));

  (*chromium)->kill();
  EXPECT_FALSE(run(again->is_connection_alive()));
  EXPECT_FALSE(again->has_process_exited());  // not ours to watch
  run(again->close_with_timeout(std::nullopt));
}

TEST_F(SessionTest, AutoConnectFindsTheActivePortFile) {
  // The pid in the directory name keeps test processes that run at the same time apart.
  const auto home = std::filesystem::temp_directory_path() / ("corvane-home-" + std::to_string(::getpid()));
  const auto data_dir = home / ".config" / "chromium";
  std::filesystem::create_directories(data_dir);
  const char* saved = std::getenv("HOME");
  // The value is copied because the pointer from getenv may become invalid once setenv changes the
  // variable.
  const std::optional<std::string> previous = saved ? std::optional<std::string>(saved) : std::nullopt;
  ::setenv("HOME", home.c_str(), 1);
  // The destructor also runs when an ASSERT leaves the test early. As the object is declared
  // before the browser and the manager, it restores HOME and deletes the directory after both are
  // gone. The error_code overload keeps a failed removal from throwing out of the destructor.
  struct Restore {
    std::optional<std::string> previous;
    std::filesystem::path home;
    ~Restore() {
      if (previous) ::setenv("HOME", previous->c_str(), 1); else ::unsetenv("HOME");
      std::error_code ignored;
      std::filesystem::remove_all(home, ignored);
    }
  } restore{previous, home};

  // A port file left by a browser that has quit comes first.
  const auto stale_dir = home / ".config" / "google-chrome";
  std::filesystem::create_directories(stale_dir);
  std::ofstream(stale_dir / "DevToolsActivePort") << "1\n/devtools/browser/gone\n";

  // The port file the browser wrote, as it would sit in the user's Chromium data directory.
  auto chromium = TestChromium::start();
  ASSERT_TRUE(chromium) << chromium.error();
  std::filesystem::copy_file((*chromium)->profile_dir() / "DevToolsActivePort", data_dir / "DevToolsActivePort");

  auto manager = run(BrowserManager::connect_auto(rt));
  ASSERT_TRUE(manager) << manager.error();
  EXPECT_EQ(manager->chrome_host_port(), "127.0.0.1:" + std::to_string((*chromium)->port()));
  // Finding the live browser is not enough: the stale port file must have been deleted on the way.
  EXPECT_FALSE(std::filesystem::exists(stale_dir / "DevToolsActivePort"));
  run(manager->close_with_timeout(std::nullopt));
}

}  // namespace
}  // namespace corvane::browser
