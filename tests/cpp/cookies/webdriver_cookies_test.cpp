// "cookies_get" with only a WebDriver backend, against chromedriver: the
// driver's own list comes back unchanged; the other cookie commands need the
// DevTools browser.

#include <gtest/gtest.h>

#include "cli/src/native/actions/persistence/cookie_commands.hpp"
#include "cli/src/native/webdriver/webdriver_backend.hpp"
#include "tests/support/chromedriver.hpp"
#include "tests/support/fixture_server.hpp"
#include "tests/support/idle_backend.hpp"
#include "tests/support/scoped_env.hpp"

namespace corvane::actions {
namespace {

class WebDriverCookies : public testing::DriverSessionTest {
 protected:
  void SetUp() override {
    open_session(Json::array({"--headless", "--no-sandbox"}));
    if (!session_open()) return;
    server.route("/", [](const testing::FixtureRequest&) { return testing::FixtureResponse::html("<p>x</p>"); });
    go_to(server.url("/"));
    state = DaemonState::create();
  }
  void TearDown() override {
    state.reset();
    DriverSessionTest::TearDown();
  }

  testing::ScratchDir dir;
  testing::ScopedEnv env{"CORVANE_SOCKET_DIR", dir.path().string()};
  testing::FixtureServer server;
  std::unique_ptr<DaemonState> state;
};

TEST_F(WebDriverCookies, GetAnswersTheDriversListAndTheOthersNeedTheBrowser) {
  Json cookie{{"cookie", {{"name", "sid"}, {"value", "v1"}, {"sameSite", "Strict"}}}};
  ASSERT_TRUE(runtime::block_on(rt, client->post("/session/" + session + "/cookie", cookie)));
  auto direct = runtime::block_on(rt, client->get("/session/" + session + "/cookie"));
  ASSERT_TRUE(direct) << direct.error();

  state->webdriver_backend =
      std::make_unique<webdriver::WebDriverBackend>(webdriver::WebDriverClient(driver->port, session));
  auto listed = runtime::block_on(rt, handle_cookies_get(Json{{"urls", {"http://elsewhere.test/"}}}, *state));
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ((*listed)["cookies"], (*direct)["value"]);  // the driver's member names, `urls` not read
  EXPECT_EQ((*listed)["cookies"][0]["name"], "sid");

  for (auto handler : {&handle_cookies_set, &handle_cookies_clear}) {
    auto refused = runtime::block_on(rt, handler(Json{{"name", "a"}, {"value", "b"}}, *state));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Browser not launched");
  }

  state->webdriver_backend = std::make_unique<testing::IdleBackend>();
  auto without_session = runtime::block_on(rt, handle_cookies_get(Json::object(), *state));
  ASSERT_FALSE(without_session);
  EXPECT_EQ(without_session.error(), "No active WebDriver session");
  state->webdriver_backend.reset();
  auto nothing = runtime::block_on(rt, handle_cookies_get(Json::object(), *state));
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error(), "Browser not launched");
}

}  // namespace
}  // namespace corvane::actions
