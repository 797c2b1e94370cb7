// Cookie and web-storage values, and the answers of the state commands, are
// hidden from dashboard clients, not from the caller; against a real
// headless Chromium.

#include <gtest/gtest.h>

#include "tests/cpp/actions/attached_chromium.hpp"
#include "tests/support/fixture_server.hpp"
#include "tests/support/stream_feed.hpp"

namespace corvane::actions {
namespace {

class ShownValuesTest : public AttachedChromiumTest {
 protected:
  void SetUp() override {
    AttachedChromiumTest::SetUp();
    if (state) state->stream_server = feed.server;
    server.route("/", [](const testing::FixtureRequest&) { return testing::FixtureResponse::html("<p>x</p>"); });
  }

  testing::FixtureServer server;
  testing::StreamFeed feed;
};

TEST_F(ShownValuesTest, DashboardSeesNoStoredValues) {
  ASSERT_EQ(run({{"action", "navigate"}, {"url", server.url("/")}})["success"], true);
  const std::string saved = (dir / "state.json").string();
  struct Case {
    Json command;
    std::string secret;  // in the caller's answer (empty: none), never in what the feed shows
  };
  const Case cases[] = {
      {{{"action", "cookies_set"}, {"name", "sid"}, {"value", "c00kie"}, {"httpOnly", true}}, ""},
      {{{"action", "cookies_get"}}, "c00kie"},
      {{{"action", "storage_set"}, {"key", "k"}, {"value", "st0red"}}, ""},
      {{{"action", "storage_get"}, {"key", "k"}}, "st0red"},
      {{{"action", "storage_get"}}, "st0red"},
      {{{"action", "state_save"}, {"path", saved}}, saved},
  };
  for (const auto& c : cases) {
    feed.clear();
    Json response = run(c.command);
    ASSERT_EQ(response["success"], true) << response;
    if (!c.secret.empty()) {
      EXPECT_NE(json::dump(response).find(c.secret), std::string::npos) << response;
    }
    const auto commands = feed.of("command");
    const auto results = feed.of("result");
    ASSERT_EQ(commands.size(), 1u);
    ASSERT_EQ(results.size(), 1u);
    const std::string shown = json::dump(commands[0]) + json::dump(results[0]);
    for (std::string_view secret : {"c00kie", "st0red"})
      EXPECT_EQ(shown.find(secret), std::string::npos) << c.command << "\n" << shown;
    EXPECT_EQ(json::dump(results[0]).find(saved), std::string::npos) << "the state file's answer is withheld";
    EXPECT_EQ(results[0]["success"], true);
  }
  // The cookie is still listed, by name.
  feed.clear();
  run({{"action", "cookies_get"}});
  const Json listed = feed.of("result")[0]["data"]["cookies"];
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["name"], "sid");
  EXPECT_EQ(listed[0]["value"], "[redacted]");
}

}  // namespace
}  // namespace corvane::actions
