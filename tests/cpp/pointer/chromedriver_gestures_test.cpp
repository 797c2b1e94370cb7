// The W3C touch actions of tap and swipe against a real driver: chromedriver
// with the local Chromium, on a fixture page that logs its touch events.

#include <gtest/gtest.h>

#include "cli/src/native/webdriver/appium_manager.hpp"
#include "cli/src/runtime/runtime.hpp"
#include "tests/support/chromedriver.hpp"
#include "tests/support/fixture_server.hpp"

namespace corvane::webdriver {
namespace {

using json::Json;
using namespace std::chrono_literals;

// Without a margin the pad begins at the viewport's origin, so client coordinates equal those of
// the gesture, and its 400 by 600 pixels cover the points used below. isTrusted is true only for
// events the browser itself generates, which tells real input from events dispatched by a script.
const char* kTouchPage = R"(<!doctype html><style>body { margin: 0 } #pad { width: 400px; height: 600px }</style>
<div id="pad">pad</div>
<script>
window.seen = [];
for (const type of ['touchstart', 'touchmove', 'touchend'])
  document.addEventListener(type, e => seen.push([e.type, e.isTrusted, e.changedTouches[0].clientX,
                                                  e.changedTouches[0].clientY]));
</script>)";

class ChromeDriverGestures : public testing::DriverSessionTest {
 protected:
  void SetUp() override {
    open_session(Json::array({"--headless", "--no-sandbox", "--touch-events=enabled"}));
    // Without a session there is no browser to load the page in, so the route and the navigation
    // are left out.
    if (!session_open()) return;
    server.route("/touch", [](const testing::FixtureRequest&) { return testing::FixtureResponse::html(kTouchPage); });
    go_to(server.url("/touch"));
  }
  // Reads and empties the page's log in one script, so each call returns only the events since the
  // previous one. A failed request yields its error text as a JSON string, which then fails the
  // caller's comparison and appears in its message.
  Json seen() {
    Json script{{"script", "const s = window.seen; window.seen = []; return s;"}, {"args", Json::array()}};
    auto answer = runtime::block_on(rt, client->post("/session/" + session + "/execute/sync", script));
    return answer ? answer->value("value", Json()) : Json(answer.error());
  }

  testing::FixtureServer server;
};

TEST_F(ChromeDriverGestures, TapAndSwipeReachThePage) {
  AppiumManager manager{WebDriverClient(driver->port, session), std::nullopt, std::nullopt};
  auto tapped = runtime::block_on(rt, manager.tap(120.7, 80.2));
  ASSERT_TRUE(tapped) << tapped.error();
  // The page sees 120 and 80 for 120.7 and 80.2: the fraction is dropped, since rounding would
  // give 121. A tap has no touchmove.
  EXPECT_EQ(seen(), (Json{{"touchstart", true, 120, 80}, {"touchend", true, 120, 80}}));

  auto swiped = runtime::block_on(rt, manager.swipe(100, 300, 100, 50, 200));
  ASSERT_TRUE(swiped) << swiped.error();
  Json events = seen();
  // A swipe needs at least a start, one move and an end. How many moves arrive is left open, so
  // the loop below checks only the type of those in between.
  ASSERT_TRUE(events.is_array() && events.size() >= 3) << events.dump();
  EXPECT_EQ(events.front(), (Json{"touchstart", true, 100, 300}));
  EXPECT_EQ(events.back(), (Json{"touchend", true, 100, 50}));
  for (std::size_t i = 1; i + 1 < events.size(); ++i) EXPECT_EQ(events[i][0], "touchmove") << events.dump();

  // A session that has ended is the driver's W3C error, not a success.
  AppiumManager gone{WebDriverClient(driver->port, "no-such-session"), std::nullopt, std::nullopt};
  auto refused = runtime::block_on(rt, gone.tap(1, 1));
  ASSERT_FALSE(refused);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // text after the prefix is the driver's own and is not compared.
  EXPECT_EQ(refused.error().rfind("WebDriver error (invalid session id): ", 0), 0u) << refused.error();
}

}  // namespace
}  // namespace corvane::webdriver
