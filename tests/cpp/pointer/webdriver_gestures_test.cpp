// The commands' WebDriver paths without a DevTools browser: the W3C touch
// actions of tap and swipe sent to a local fake driver, the driver's
// failures, and click through the WebDriver backend.

#include <gtest/gtest.h>

#include "cli/src/native/actions/interaction/click_commands.hpp"
#include "cli/src/native/actions/interaction/touch_commands.hpp"
#include "cli/src/runtime/runtime.hpp"
#include "tests/support/fixture_server.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/idle_backend.hpp"

namespace corvane::actions {
namespace {

using boost::asio::awaitable;
using testing::FixtureRequest;
using testing::FixtureResponse;
using testing::FixtureServer;

// Notes the selector of each click and then succeeds or fails on demand, so a test can see both
// that a handler reached the backend and what it made of the answer.
class ClickingBackend : public corvane::testing::IdleBackend {
 public:
  awaitable<Result<void>> click(std::string selector) override {
    // Noted before the failure check, so a click that fails still counts in clicks.
    clicks.push_back(selector);
    if (failing) co_return fail("No active WebDriver session");
    co_return Result<void>{};
  }

  std::vector<std::string> clicks;
  // Read at each click, so a test can flip it after the backend has been handed to the state.
  bool failing = false;
};

// Wraps the steps as the only input source of a W3C actions body. The tests compare whole bodies,
// so the id and the pointer type must match what the handlers send.
Json finger(Json steps) {
  return Json{{"actions", Json::array({Json{{"type", "pointer"},
                                            {"id", "finger1"},
                                            {"parameters", {{"pointerType", "touch"}}},
                                            {"actions", std::move(steps)}}})}};
}

// Whole-number coordinates, since the driver is expected to get integers even where the command
// holds fractions.
Json move(std::int64_t x, std::int64_t y, std::uint64_t duration) {
  return Json{{"type", "pointerMove"}, {"duration", duration}, {"x", x}, {"y", y}};
}

const Json kDown{{"type", "pointerDown"}, {"button", 0}};
const Json kUp{{"type", "pointerUp"}, {"button", 0}};

class WebDriverGestures : public ::testing::Test {
 protected:
  // Each test starts with a fresh state whose client talks to the fake driver as session s1. That
  // route answers with a null value, which the handlers take as success.
  void SetUp() override {
    state = DaemonState::create();
    server.route("/session/s1/actions",
                 [](const FixtureRequest&) { return FixtureResponse::text(R"({"value":null})"); });
    state->appium.emplace(webdriver::AppiumManager{webdriver::WebDriverClient(server.port(), "s1"), std::nullopt, std::nullopt});
  }
  // Blocks until the handler's coroutine has ended, so its requests have been made by the time
  // sent() is called.
  Result<Json> run(awaitable<Result<Json>> handler) { return runtime::block_on(rt, std::move(handler)); }
  // The bodies the fake driver received, as JSON.
  std::vector<Json> sent() const {
    std::vector<Json> bodies;
    for (const auto& request : server.requests())
      if (request.method == "POST") bodies.push_back(*json::parse(request.body));
    return bodies;
  }

  // Declared before env, whose initializer reads its path. Members are destroyed in reverse order,
  // so the state goes before the server and the runtime.
  testing::ScratchDir dir;
  testing::ScopedEnv env{"CORVANE_SOCKET_DIR", dir.path().string()};
  runtime::Runtime rt{{.worker_threads = 1, .blocking_threads = 1}};
  FixtureServer server;
  std::unique_ptr<DaemonState> state;
};

TEST_F(WebDriverGestures, TapAndSwipeSendTouchActions) {
  struct Case {
    const char* action;
    Json command;
    Json data;
    // What the driver must receive; data is what the caller of the handler gets back.
    Json body;
  };
  const Json pause{{"type", "pause"}, {"duration", 100}};
  // The answer repeats the coordinates as given, while the body cuts them toward zero: -3.7 is
  // answered as -3.7 and sent as -3, and 1e300 is held to INT64_MAX. A swipe left starts at (200,
  // 400) and ends 300 to the left, at x = -100. Its duration of 250.5 is not a whole number, so
  // the default of 800 is sent, while the whole 50 in the last case is used.
  const std::vector<Case> cases = {
      {"tap", Json::object(), {{"tapped", true}, {"x", 200}, {"y", 200}},
       finger(Json::array({move(200, 200, 0), kDown, pause, kUp}))},
      {"tap", {{"x", 12.9}, {"y", -3.7}, {"selector", "#ignored"}}, {{"tapped", true}, {"x", 12.9}, {"y", -3.7}},
       finger(Json::array({move(12, -3, 0), kDown, pause, kUp}))},
      {"tap", {{"x", 1e300}, {"y", -1e300}}, {{"tapped", true}, {"x", 1e300}, {"y", -1e300}},
       finger(Json::array({move(INT64_MAX, INT64_MIN, 0), kDown, pause, kUp}))},
      {"swipe", Json::object(), {{"swiped", true}, {"from", {200, 400}}, {"to", {200, 100}}},
       finger(Json::array({move(200, 400, 0), kDown, move(200, 100, 800), kUp}))},
      {"swipe", {{"direction", "left"}, {"duration", 250.5}}, {{"swiped", "left"}},
       finger(Json::array({move(200, 400, 0), kDown, move(-100, 400, 800), kUp}))},
      {"swipe", {{"startX", 10.5}, {"startY", 20}, {"endX", 30}, {"endY", 40.9}, {"duration", 50}},
       {{"swiped", true}, {"from", {10.5, 20}}, {"to", {30, 40.9}}},
       finger(Json::array({move(10, 20, 0), kDown, move(30, 40, 50), kUp}))},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(json::dump(c.command));
    auto answer = run(std::string_view(c.action) == "tap" ? handle_tap(*state, c.command)
                                                          : handle_swipe(*state, c.command));
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, c.data);
    auto bodies = sent();
    // Nothing clears the server's record, so after case i it holds i + 1 posts. This shows that a
    // gesture goes out as one request and that the last body belongs to this case.
    ASSERT_EQ(bodies.size(), i + 1);
    EXPECT_EQ(bodies.back(), c.body);
  }
}

TEST_F(WebDriverGestures, DriverFailures) {
  // The error text is built from the error and message fields of this reply.
  server.route("/session/bad/actions", [](const FixtureRequest&) {
    return FixtureResponse::text(R"({"value":{"error":"no such window","message":"window gone"}})", 404);
  });
  server.route("/session/junk/actions", [](const FixtureRequest&) { return FixtureResponse::text("<html>"); });
  struct Case {
    std::optional<std::string> session;
    // Only the start is compared, because the JSON case goes on with parser details and the body.
    std::string error_start;
  };
  const std::vector<Case> cases = {{std::nullopt, "No active session"},
                                   {"bad", "WebDriver error (no such window): window gone"},
                                   {"junk", "Invalid JSON response: "}};
  for (const Case& c : cases) {
    // No session id selects the constructor without one, which must end in an error about the
    // session.
    state->appium->client =
        c.session ? webdriver::WebDriverClient(server.port(), *c.session) : webdriver::WebDriverClient(server.port());
    for (bool tap : {true, false}) {
      auto answer = run(tap ? handle_tap(*state, Json::object()) : handle_swipe(*state, Json::object()));
      ASSERT_FALSE(answer);
      // rfind with position 0 can match only at the very start, which makes this a prefix test.
      EXPECT_EQ(answer.error().rfind(c.error_start, 0), 0u) << answer.error();
    }
  }
  // The loop left the client on the junk session, so this tap gets the same reply; the error must
  // also quote the body that could not be parsed.
  auto junk = run(handle_tap(*state, Json::object()));
  EXPECT_NE(junk.error().find("(body: <html>)"), std::string::npos) << junk.error();

  // A driver that is not there.
  std::uint16_t gone = 0;
  {
    // Started only to learn a port number. It is destroyed at the end of this block, before the
    // tap below tries that port.
    FixtureServer closed;
    gone = closed.port();
  }
  state->appium.emplace(webdriver::AppiumManager{webdriver::WebDriverClient(gone, "s1"), std::nullopt, std::nullopt});
  auto refused = run(handle_tap(*state, Json::object()));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().rfind("Connection failed: ", 0), 0u) << refused.error();
}

TEST_F(WebDriverGestures, PathChoiceWithoutDriver) {
  // With no driver, tap no longer falls back to default coordinates: it needs a selector first and
  // a browser second.
  state->appium.reset();
  auto tap = run(handle_tap(*state, Json::object()));
  EXPECT_EQ(tap.error(), "Missing 'selector' parameter");
  auto tap_named = run(handle_tap(*state, {{"selector", "#b"}}));
  EXPECT_EQ(tap_named.error(), "Browser not launched");
  auto swipe = run(handle_swipe(*state, Json::object()));
  EXPECT_EQ(swipe.error(), "Browser not launched");
  auto touch = run(handle_input_touch(*state, Json::object()));
  EXPECT_EQ(touch.error(), "Browser not launched");
}

TEST_F(WebDriverGestures, ClickThroughTheBackend) {
  auto missing = run(handle_click(*state, Json::object()));
  EXPECT_EQ(missing.error(), "Missing 'selector' parameter");
  // The Appium client from SetUp is still in place here, yet click does not use it. Only
  // webdriver_backend opens the WebDriver path for click.
  auto none = run(handle_click(*state, {{"selector", "#go"}}));
  EXPECT_EQ(none.error(), "Browser not launched");

  auto backend = std::make_unique<ClickingBackend>();
  // Taken before the pointer is moved. The move passes on ownership and leaves the object where it
  // is, so the reference holds as long as the state keeps the backend.
  auto& driver = *backend;
  state->webdriver_backend = std::move(backend);
  auto clicked = run(handle_click(*state, {{"selector", "#go"}, {"button", "right"}}));
  ASSERT_TRUE(clicked) << clicked.error();
  EXPECT_EQ(*clicked, (Json{{"clicked", "#go"}}));
  EXPECT_EQ(driver.clicks, std::vector<std::string>{"#go"});
  driver.failing = true;
  // The backend's own error text must come back unchanged.
  auto failed = run(handle_click(*state, {{"selector", "#go"}}));
  EXPECT_EQ(failed.error(), "No active WebDriver session");
  // Neither dblclick nor hover has a WebDriver path.
  for (auto* handler : {&handle_dblclick, &handle_hover}) {
    auto refused = run(handler(*state, {{"selector", "#go"}}));
    EXPECT_EQ(refused.error(), "Browser not launched");
  }
  // One click that worked and one that failed; dblclick and hover added none.
  EXPECT_EQ(driver.clicks.size(), 2u);
}

}  // namespace
}  // namespace corvane::actions
