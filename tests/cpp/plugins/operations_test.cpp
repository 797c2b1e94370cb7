// The provider and credential requests: which reply member counts, the
// replies they refuse, and the release of a browser a refused reply named.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/src/plugins/browser_provider.hpp"
#include "cli/src/plugins/credential.hpp"
#include "cli/src/runtime/runtime.hpp"
#include "tests/support/plugin_scripts.hpp"

namespace corvane::plugins {
namespace {

using testing::plugin_reply;
using Strings = std::vector<std::string>;

// The fixture runs each asynchronous plugin request to its end with block_on, so the tests below
// read as plain calls. A script written through scripts plays the plugin and logs the requests it
// gets. What a test can't see in a result, such as a close, it checks in that log.
class PluginOperationsTest : public ::testing::Test {
 protected:
  // The name goes in twice, as the key the plugin is looked up by and as the "provider" member of
  // the request body.
  Result<BrowserProviderResult> launch(const PluginList& list, const std::string& name) {
    return runtime::block_on(rt, connect_browser_provider_with_plugins(rt, list, name, Json{{"provider", name}}));
  }
  // Nothing comes back from a close, not even a failure, so a test can judge it only by the
  // requests the script logged.
  void close(const PluginList& list, const std::string& name, Json cleanup) {
    runtime::block_on(rt, close_browser_provider_with_plugins(rt, list, name, std::move(cleanup)));
  }
  Result<ResolvedCredential> resolve(const PluginList& list, const std::string& name) {
    return runtime::block_on(rt, resolve_credential_with_plugins(rt, list, name, Json{{"profileName", "p"}}));
  }
  // Types are listed in the order the script logged them. A request without "type" adds an empty
  // string instead of being skipped, so the length still equals the number of requests.
  Strings types_sent(const std::string& name) {
    Strings types;
    for (const auto& request : scripts.requests(name)) types.push_back(request.value("type", ""));
    return types;
  }

  // Members are destroyed in reverse order, so the runtime goes first, while the scripts it may
  // have started are still held by this member.
  testing::PluginScripts scripts;
  runtime::Runtime rt{{.worker_threads = 1, .blocking_threads = 2}};
};

// Accepted replies, and the fields read from them. The URL may come under several member names,
// and from "browser" or "data".
TEST_F(PluginOperationsTest, TheBrowserOfALaunchReply) {
  struct Case {
    std::string members;
    std::string url;
    bool direct_page;
    // The optional keeps "no value" apart from a falsy one: a cleanup of 0 is a value to hand back
    // later, a cleanup of null is none.
    std::optional<Json> cleanup, metadata;
  };
  const std::vector<Case> cases = {
      {R"("browser":{"cdpUrl":"ws://h/a","cleanup":{"id":"a b"},"metadata":[1]})", "ws://h/a", false,
       Json{{"id", "a b"}}, Json{1}},
      {R"("data":{"wsUrl":"ws://h/x"})", "ws://h/x", false, std::nullopt, std::nullopt},
      {R"("browser":{"connectUrl":"ws://h/b","directPage":true,"cleanup":null},"data":{"wsUrl":"ws://h/x"})",
       "ws://h/b", true, std::nullopt, std::nullopt},
      {R"("browser":{"cdp_url":" ","cleanup":0})", " ", false, Json(0), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.members);
    auto result = launch({scripts.plugin("cloud", plugin_reply(c.members), {"browser.provider"})}, "cloud");
    // Stops here on a refusal, because the lines below dereference the result.
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->cdp_url, c.url);
    EXPECT_EQ(result->direct_page, c.direct_page);
    EXPECT_EQ(result->cleanup, c.cleanup);
    EXPECT_EQ(result->metadata, c.metadata);
  }
}

// A refused reply that named a cleanup value gets its "browser.close", so the
// browser it may have started is not left running.
TEST_F(PluginOperationsTest, RefusedLaunchReplies) {
  struct Case {
    std::string members;
    std::string error;
    // The request types expected in the log, in order. A second entry means that the refusal was
    // followed by a close.
    Strings sent;
  };
  const std::string invalid = "Browser provider plugin 'cloud' returned invalid JSON";
  // The launch itself is logged in both lists. They differ only in whether the refused reply
  // carried a cleanup value that could still be read.
  const Strings launch_only{"browser.launch"}, released{"browser.launch", "browser.close"};
  // Two names for the URL in one object are refused even when both hold the same text. An empty
  // URL has its own message, while a null or missing one is invalid JSON. A null "directPage" is
  // refused too, although leaving it out is fine. A "browser" that is absent or null counts as no
  // browser, but one of the wrong type is invalid.
  const std::vector<Case> cases = {
      {R"("browser":{"cdpUrl":"ws://h/a","wsUrl":"ws://h/a","cleanup":{"pid":1}})", invalid, released},
      {R"("browser":{"cdpUrl":"","cleanup":{"pid":1}})", "Browser provider plugin 'cloud' returned an empty CDP URL",
       released},
      {R"("browser":{"cdp_url":""})", "Browser provider plugin 'cloud' returned an empty CDP URL", launch_only},
      {R"("browser":{"cdpUrl":null})", invalid, launch_only},
      {R"("browser":{"cdpUrl":"ws://h/a","directPage":null})", invalid, launch_only},
      {R"("browser":{"cleanup":{"pid":1}})", invalid, released},
      {R"("browser":"ws://h/a")", invalid, launch_only},
      {"", "Browser provider plugin 'cloud' returned no browser", launch_only},
      {R"("browser":null,"data":null)", "Browser provider plugin 'cloud' returned no browser", launch_only},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.members);
    const PluginList list = {scripts.plugin("cloud", plugin_reply(c.members), {"browser.provider"})};
    // The log grows across runs and each case reuses the name "cloud", so without this the second
    // case would also count the requests of the first. In the first pass there may be no log yet,
    // and remove then just returns false.
    std::filesystem::remove(scripts.dir() / "cloud.sh.log");
    auto result = launch(list, "cloud");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
    EXPECT_EQ(types_sent("cloud"), c.sent);
    // Each row that expects a close names the same cleanup, {"pid":1}. The close must carry that
    // value as its whole request body, with nothing wrapped around it.
    if (c.sent.size() == 2) {
      EXPECT_EQ(scripts.requests("cloud")[1]["request"], (Json{{"pid", 1}}));
    }
  }
  // Two refusals that come before any reply: a name that is not in the list, and a name that is
  // listed but lacks the capability. They have different messages, so a user can tell a missing
  // plugin from an unsuitable one.
  const PluginList other = {scripts.plugin("vault", testing::kPluginOk, {"credential.read"})};
  EXPECT_EQ(launch(other, "cloud").error(), "Browser provider plugin 'cloud' is not configured");
  EXPECT_EQ(launch(other, "vault").error(), "Plugin 'vault' does not declare required capability 'browser.provider'");
}

// The log of "cloud" is not cleared in this test. The count of one at the end therefore proves
// that none of the later closes reached it.
TEST_F(PluginOperationsTest, CloseGoesOnlyToAConfiguredProvider) {
  const auto provider = scripts.plugin("cloud", testing::kPluginOk, {"browser.provider"});
  close({provider}, "cloud", Json{{"id", "a b"}});
  auto sent = scripts.requests("cloud");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["type"], "browser.close");
  EXPECT_EQ(sent[0]["capability"], "browser.provider");
  EXPECT_EQ(sent[0]["request"], (Json{{"id", "a b"}}));

  // A second entry of the same name, and the last one counts. The list then has no provider called
  // "cloud", although its first entry declares the capability. Both entries share one command, so
  // a close sent to either would show up in the same log.
  auto demoted = provider;
  demoted.capabilities = {"launch.mutate"};
  close({provider, demoted}, "cloud", Json(1));
  close({}, "cloud", Json(1));
  close({scripts.plugin("failing", "", {"browser.provider"}, 3)}, "failing", Json(1));  // its failure is dropped
  EXPECT_EQ(scripts.requests("cloud").size(), 1u);
}

TEST_F(PluginOperationsTest, CredentialReplies) {
  struct Case {
    std::string members;
    std::string error;  // empty: resolved
  };
  // Unlike a launch, a credential is not looked for in "data". An empty user name or password
  // makes the credential incomplete, whereas a null or missing password makes the reply invalid. A
  // null "url" reads as absent, but an optional member of the wrong type, such as the number in
  // "submitSelector", refuses the whole reply.
  const std::vector<Case> cases = {
      {R"("credential":{"username":"u","password":"p","url":null,"otp":"1"})", ""},
      {R"("data":{"username":"u","password":"p"})", "Credential plugin 'vault' returned no credential"},
      {R"("credential":null)", "Credential plugin 'vault' returned no credential"},
      {R"("credential":{"username":"u","password":""})", "Credential plugin 'vault' returned an incomplete credential"},
      {R"("credential":{"username":"","password":"p"})", "Credential plugin 'vault' returned an incomplete credential"},
      {R"("credential":{"username":"u","password":null})", "Credential plugin 'vault' returned invalid JSON"},
      {R"("credential":{"username":"u"})", "Credential plugin 'vault' returned invalid JSON"},
      {R"("credential":{"username":"u","password":"p","submitSelector":1})",
       "Credential plugin 'vault' returned invalid JSON"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.members);
    auto credential = resolve({scripts.plugin("vault", plugin_reply(c.members), {"credential.read"})}, "vault");
    if (c.error.empty()) {
      ASSERT_TRUE(credential) << credential.error();
      EXPECT_EQ(credential->username, "u");
      EXPECT_EQ(credential->password, "p");
      EXPECT_FALSE(credential->url);
    } else {
      ASSERT_FALSE(credential);
      EXPECT_EQ(credential.error(), c.error);
    }
  }
  // The same two refusals as for a launch, with the roles swapped: here only a browser provider is
  // configured.
  const PluginList provider = {scripts.plugin("cloud", testing::kPluginOk, {"browser.provider"})};
  EXPECT_EQ(resolve(provider, "vault").error(), "Credential plugin 'vault' is not configured");
  EXPECT_EQ(resolve(provider, "cloud").error(), "Plugin 'cloud' does not declare required capability 'credential.read'");
}

}  // namespace
}  // namespace corvane::plugins
