// The W3C touch actions of tap and swipe against a real driver: chromedriver
// with the local Chromium, on a fixture page that logs its touch events.

#include <gtest/gtest.h>

#include <unistd.h>

#include <regex>

#include "cli/src/native/webdriver/appium_manager.hpp"
#include "cli/src/runtime/runtime.hpp"
#include "cli/src/util/http.hpp"
#include "cli/src/util/process.hpp"
#include "tests/support/chromium_args.hpp"
#include "tests/support/fixture_server.hpp"

namespace corvane::webdriver {
namespace {

using json::Json;
using namespace std::chrono_literals;

constexpr const char* kDriver = "/usr/bin/chromedriver";

const char* kTouchPage = R"(<!doctype html><style>body { margin: 0 } #pad { width: 400px; height: 600px }</style>
<div id="pad">pad</div>
<script>
window.seen = [];
for (const type of ['touchstart', 'touchmove', 'touchend'])
  document.addEventListener(type, e => seen.push([e.type, e.isTrusted, e.changedTouches[0].clientX,
                                                  e.changedTouches[0].clientY]));
</script>)";

// chromedriver on a port of its choice, ended with its group.
struct Driver {
  util::ChildProcess process;
  std::string base_url;
};

std::optional<Driver> start_driver() {
  util::SpawnOptions options;
  options.argv = {kDriver, "--port=0"};
  options.stdout_mode = util::Stdio::pipe;
  options.stderr_mode = util::Stdio::null;
  auto child = util::spawn(options);
  if (!child) return std::nullopt;
  const std::regex started("started successfully on port (\\d+)");
  std::string output;
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    auto readable = util::wait_readable(child->stdout_pipe().get(), deadline);
    if (!readable || !*readable) break;
    char chunk[512];
    ssize_t n = ::read(child->stdout_pipe().get(), chunk, sizeof chunk);
    if (n <= 0) break;
    output.append(chunk, static_cast<std::size_t>(n));
    std::smatch port;
    if (std::regex_search(output, port, started))
      return Driver{std::move(*child), "http://127.0.0.1:" + port[1].str()};
  }
  return std::nullopt;
}

class ChromeDriverGestures : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::access(kDriver, X_OK) != 0) GTEST_SKIP() << "no chromedriver";
    driver = start_driver();
    ASSERT_TRUE(driver) << "chromedriver did not start";
    client.emplace(driver->base_url);
    Json args = Json::array({"--headless", "--no-sandbox", "--touch-events=enabled"});
    for (const auto& arg : testing::kChromiumTestArgs) args.push_back(arg);
    Json capabilities{{"capabilities",
                       {{"alwaysMatch", {{"goog:chromeOptions", {{"binary", "/usr/bin/chromium"}, {"args", args}}}}}}}};
    auto created = runtime::block_on(rt, client->post("/session", capabilities));
    ASSERT_TRUE(created) << created.error();
    session = created->at("/value/sessionId"_json_pointer).get<std::string>();
    server.route("/touch", [](const testing::FixtureRequest&) { return testing::FixtureResponse::html(kTouchPage); });
    auto opened = runtime::block_on(rt, client->post("/session/" + session + "/url", {{"url", server.url("/touch")}}));
    ASSERT_TRUE(opened) << opened.error();
  }
  void TearDown() override {
    if (!session.empty()) {
      http::Request end;
      end.method = "DELETE";
      end.url = driver->base_url + "/session/" + session;
      end.timeout = 20s;
      (void)http::fetch(end);
    }
    if (driver) driver->process.kill_and_wait_group();
  }
  Json seen() {
    Json script{{"script", "const s = window.seen; window.seen = []; return s;"}, {"args", Json::array()}};
    auto answer = runtime::block_on(rt, client->post("/session/" + session + "/execute/sync", script));
    return answer ? answer->value("value", Json()) : Json(answer.error());
  }

  runtime::Runtime rt{{.worker_threads = 1, .blocking_threads = 1}};
  testing::FixtureServer server;
  std::optional<Driver> driver;
  std::optional<WebDriverClient> client;
  std::string session;
};

TEST_F(ChromeDriverGestures, TapAndSwipeReachThePage) {
  AppiumManager manager{*client, session};
  auto tapped = runtime::block_on(rt, manager.tap(120.7, 80.2));
  ASSERT_TRUE(tapped) << tapped.error();
  EXPECT_EQ(seen(), (Json{{"touchstart", true, 120, 80}, {"touchend", true, 120, 80}}));

  auto swiped = runtime::block_on(rt, manager.swipe(100, 300, 100, 50, 200));
  ASSERT_TRUE(swiped) << swiped.error();
  Json events = seen();
  ASSERT_TRUE(events.is_array() && events.size() >= 3) << events.dump();
  EXPECT_EQ(events.front(), (Json{"touchstart", true, 100, 300}));
  EXPECT_EQ(events.back(), (Json{"touchend", true, 100, 50}));
  for (std::size_t i = 1; i + 1 < events.size(); ++i) EXPECT_EQ(events[i][0], "touchmove") << events.dump();

  // A session that has ended is the driver's W3C error, not a success.
  AppiumManager gone{*client, "no-such-session"};
  auto refused = runtime::block_on(rt, gone.tap(1, 1));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().rfind("WebDriver error (invalid session id): ", 0), 0u) << refused.error();
}

}  // namespace
}  // namespace corvane::webdriver
