// Provider dispatch: built-in names first, then provider plugins by exact
// name, the "browser.launch" request, and the release of a plugin session.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/src/native/actions/launch/remote_browsers.hpp"
#include "cli/src/runtime/runtime.hpp"
#include "tests/support/plugin_scripts.hpp"

namespace corvane::actions {
namespace {

using json::Json;
using testing::plugin_reply;

// Cleared before each test, because the launch request takes its defaults from the environment and
// would otherwise vary with the developer's shell.
constexpr const char* kProviderEnv[] = {"CORVANE_HEADED", "CORVANE_ENGINE", "CORVANE_USER_AGENT",
                                        "CORVANE_COLOR_SCHEME", "CORVANE_SESSION"};

// connect() runs the whole dispatch for the session "work", and `scripts` records what a plugin
// was sent. An empty record therefore proves that a provider was not reached.
class ProviderDispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kProviderEnv) env.unset(name);
  }
  // Waits for the coroutine to finish, so passing the arguments by reference is enough. Leaving
  // out `options` passes a null value, the same as no launch options.
  Result<ProviderConnection> connect(const std::string& name, const plugins::PluginList& list, Json options = {}) {
    return runtime::block_on(rt, connect_provider_with_plugins_and_options(rt, "work", name, list, options));
  }

  testing::ScopedEnv env;
  testing::PluginScripts scripts;
  runtime::Runtime rt{{.worker_threads = 1, .blocking_threads = 2}};
};

TEST_F(ProviderDispatchTest, TheLaunchRequest) {
  // Compared as text, so the key order and the compact form count too. Null options give the
  // engine "chrome" and headed false, with null for the two unset texts.
  EXPECT_EQ(json::dump(provider_plugin_launch_request("MyCloud", "default", Json())),
            R"({"launchOptions":{"colorScheme":null,"engine":"chrome","headed":false,"userAgent":null},)"
            R"("provider":"MyCloud","session":"default"})");
  // The options below override the first two, "No" and the empty engine. The user agent has no key
  // there and comes from the environment. CORVANE_SESSION has no effect, as the session is the one
  // passed in.
  env.set("CORVANE_HEADED", "No").set("CORVANE_ENGINE", "").set("CORVANE_USER_AGENT", "UA").set("CORVANE_SESSION", "s");
  // `extra` is not a known option but is still handed to the plugin.
  const Json options = {{"headed", true}, {"engine", "lightpanda"}, {"extra", 1}};
  EXPECT_EQ(provider_plugin_launch_request("p", "work", options),
            (Json{{"launchOptions",
                   {{"colorScheme", nullptr}, {"engine", "lightpanda"}, {"headed", true}, {"userAgent", "UA"}, {"extra", 1}}},
                  {"provider", "p"},
                  {"session", "work"}}));
}

TEST_F(ProviderDispatchTest, TruthyVariables) {
  // Only an unset or empty value, "0", and "false" or "no" in any letter case are meant to be off.
  // Everything else turns the switch on, even "off". The last row is not valid UTF-8 and reads as
  // unset.
  const std::vector<std::pair<std::optional<std::string>, bool>> cases = {
      {std::nullopt, false}, {"", false}, {"FALSE", false}, {"No", false}, {"0", false},
      {"off", true},         {"2", true}, {"yes", true},    {"\xff", false}};
  for (const auto& [value, truthy] : cases) {
    if (value) env.set("CORVANE_HEADED", *value); else env.unset("CORVANE_HEADED");
    EXPECT_EQ(env_var_is_truthy("CORVANE_HEADED"), truthy) << value.value_or("(unset)");
  }
}

TEST_F(ProviderDispatchTest, BuiltInNamesComeFirstAndPluginsGoByExactName) {
  const std::string unknown = "'. Supported: browserbase, browserless, browser-use, kernel, agentcore, "
                              "or a configured plugin with browser.provider";
  const std::string reply = plugin_reply(R"("browser":{"wsUrl":"ws://127.0.0.1:1/devtools/browser/x"})");
  // One plugin takes the name of a built-in provider to show that it cannot replace it. The other
  // has capitals in its name, to test exact matching.
  const plugins::PluginList list = {scripts.plugin("kernel", reply, {"browser.provider"}),
                                    scripts.plugin("MyCloud", reply, {"browser.provider"})};
  // Built-in names match in any letter case, and "BrowserUse" works beside "browser-use". Plugin
  // names do not bend: "mycloud" is unknown although "MyCloud" is configured.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"BrowserBase", "BROWSERBASE_API_KEY environment variable is not set"},
      {"BROWSERLESS", "BROWSERLESS_API_KEY environment variable is not set"},
      {"BrowserUse", "BROWSER_USE_API_KEY environment variable is not set"},
      {"kernel", "Kernel request failed: "},
      {"mycloud", "Unknown provider 'mycloud" + unknown},
      {"nowhere", "Unknown provider 'nowhere" + unknown},
  };
  // Without their keys these three providers stop at the missing variable, so the test needs no
  // account.
  env.unset("BROWSERBASE_API_KEY").unset("BROWSERLESS_API_KEY").unset("BROWSER_USE_API_KEY");
  env.set("KERNEL_ENDPOINT", "http://127.0.0.1:9");  // the built-in service, at a closed port
  for (const auto& [name, error] : cases) {
    auto connection = connect(name, list);
    ASSERT_FALSE(connection) << name;
    // Only the beginning is compared, since the Kernel message goes on with the reason for the
    // failed connection, which can differ between systems.
    EXPECT_TRUE(connection.error().starts_with(error)) << connection.error();
  }
  // A failing built-in provider does not fall back to the plugin of the same name.
  EXPECT_TRUE(scripts.requests("kernel").empty());
  EXPECT_TRUE(scripts.requests("MyCloud").empty());

  auto connection = connect("MyCloud", list, Json{{"headed", true}});
  ASSERT_TRUE(connection) << connection.error();
  EXPECT_EQ(connection->ws_url, "ws://127.0.0.1:1/devtools/browser/x");
  // The reply held no cleanup value, so there is nothing to release later and no session is
  // returned.
  EXPECT_FALSE(connection->session);
  EXPECT_FALSE(connection->metadata);
  auto sent = scripts.requests("MyCloud");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["request"]["session"], "work");
  EXPECT_EQ(sent[0]["request"]["provider"], "MyCloud");
  EXPECT_EQ(sent[0]["request"]["launchOptions"]["headed"], true);
}

TEST_F(ProviderDispatchTest, APluginSessionIsReleasedWithItsCleanupValue) {
  // The reply names the address `cdpUrl`, where the test above uses `wsUrl`; both are accepted.
  const auto cloud = scripts.plugin(
      "cloud", plugin_reply(R"("browser":{"cdpUrl":"ws://h/x","cleanup":{"id":"a b"},"metadata":{"region":"here"}})"),
      {"browser.provider"});
  auto connection = connect("cloud", {cloud});
  ASSERT_TRUE(connection) << connection.error();
  ASSERT_TRUE(connection->session);
  EXPECT_EQ(connection->session->provider, "plugin:cloud");
  // The cleanup value is kept as compact JSON text in the session id, and the "plugin:" prefix of
  // the provider tells the release whom to send it to.
  EXPECT_EQ(connection->session->session_id, R"({"id":"a b"})");
  EXPECT_EQ(connection->metadata, (Json{{"region", "here"}}));

  // Both arguments are taken by value because they are moved into the coroutine, which leaves the
  // caller's own copies intact.
  auto release = [&](ProviderSession session, plugins::PluginList list) {
    runtime::block_on(rt, close_provider_session_with_plugins(rt, std::move(session), std::move(list)));
  };
  // Of these four releases only the first reaches the program. The second id does not parse as
  // JSON, the third names a plugin that is not in the list, and the fourth belongs to a provider
  // without the "plugin:" prefix.
  release(*connection->session, {cloud});
  release({"plugin:cloud", "not json"}, {cloud});
  release({"plugin:gone", "1"}, {cloud});
  release({"browserbase", "id"}, {cloud});
  auto sent = scripts.requests("cloud");
  // One request from the connect and one from the release. The second carries the cleanup value as
  // an object again, parsed back from the session id.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1]["type"], "browser.close");
  EXPECT_EQ(sent[1]["request"], (Json{{"id", "a b"}}));
}

}  // namespace
}  // namespace corvane::actions
