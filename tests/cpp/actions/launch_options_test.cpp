// Launch options from a launch command's keys and from the environment.

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "cli/src/native/actions/launch/launch_options.hpp"
#include "tests/support/scoped_env.hpp"

namespace corvane::actions {
namespace {

using json::Json;
using Strings = std::vector<std::string>;

// The table test unsets these names before a row sets its own, so a variable exported in the
// developer's shell cannot decide a result. A variable used in a new row belongs in this list too,
// or the other rows would see whatever the shell holds for it.
constexpr const char* kVariables[] = {
    "CORVANE_HEADED",         "CORVANE_EXECUTABLE_PATH", "CORVANE_PROFILE",          "CORVANE_EXTENSIONS",
    "CORVANE_ARGS",           "CORVANE_PROXY",           "CORVANE_PROXY_BYPASS",     "CORVANE_PROXY_USERNAME",
    "CORVANE_PROXY_PASSWORD", "CORVANE_STATE",           "CORVANE_USER_AGENT",       "CORVANE_COLOR_SCHEME",
    "CORVANE_DOWNLOAD_PATH",  "CORVANE_ALLOW_FILE_ACCESS", "CORVANE_IGNORE_HTTPS_ERRORS", "CORVANE_HIDE_SCROLLBARS",
    "CORVANE_WEBGPU",         "CORVANE_NO_WEBMCP",       "CORVANE_NO_XVFB",          "CORVANE_ALLOWED_DOMAINS",
    "CORVANE_ENABLE",         "CORVANE_INIT_SCRIPTS"};

// One row of the table: the environment to build, the command to read and the expectations on the
// result.
struct Case {
  const char* name;
  // Set after the variables have been cleared. An empty text is still a set variable, which
  // matters for CORVANE_HIDE_SCROLLBARS: "" gives false while unset gives true.
  std::vector<std::pair<const char*, const char*>> env;
  // A `launch` command's keys; none: the environment alone.
  std::optional<Json> command;
  // The rows pass generic lambdas, whose `auto&` becomes a const LaunchOptions reference here.
  // They use EXPECT rather than ASSERT, so one wrong field does not keep the remaining ones from
  // being reported.
  std::function<void(const cdp::LaunchOptions&)> check;
};

// Rows come in groups for one option, mostly showing who wins: a command key of the right type,
// then for some options the environment, then the default. A row with an empty object differs from
// one with nullopt: the first still goes through the command reader, which ignores some variables
// that the environment reader honours.
TEST(LaunchOptions, FromCommandKeysAndEnvironment) {
  const std::vector<Case> cases = {
      {"a text headless counts as absent", {}, Json{{"headless", "false"}},
       [](auto& o) { EXPECT_TRUE(o.headless); }},
      {"a text headless falls back to CORVANE_HEADED", {{"CORVANE_HEADED", "1"}}, Json{{"headless", "false"}},
       [](auto& o) { EXPECT_FALSE(o.headless); }},
      {"a boolean headless wins over the environment", {{"CORVANE_HEADED", "true"}}, Json{{"headless", true}},
       [](auto& o) { EXPECT_TRUE(o.headless); }},
      {"CORVANE_HEADED is case-sensitive", {{"CORVANE_HEADED", "TRUE"}}, std::nullopt,
       [](auto& o) { EXPECT_TRUE(o.headless); }},
      {"hide scrollbars: a space and no is true", {{"CORVANE_HIDE_SCROLLBARS", " no"}}, std::nullopt,
       [](auto& o) { EXPECT_TRUE(o.hide_scrollbars); }},
      {"hide scrollbars: NO is false", {{"CORVANE_HIDE_SCROLLBARS", "NO"}}, std::nullopt,
       [](auto& o) { EXPECT_FALSE(o.hide_scrollbars); }},
      {"hide scrollbars: empty is false", {{"CORVANE_HIDE_SCROLLBARS", ""}}, Json::object(),
       [](auto& o) { EXPECT_FALSE(o.hide_scrollbars); }},
      {"hide scrollbars: unset is true", {}, std::nullopt, [](auto& o) { EXPECT_TRUE(o.hide_scrollbars); }},
      {"hide scrollbars: the key wins", {{"CORVANE_HIDE_SCROLLBARS", "0"}}, Json{{"hideScrollbars", true}},
       [](auto& o) { EXPECT_TRUE(o.hide_scrollbars); }},
      {"CORVANE_NO_WEBMCP=on leaves WebMCP on", {{"CORVANE_NO_WEBMCP", "on"}}, std::nullopt,
       [](auto& o) { EXPECT_TRUE(o.webmcp); }},
      {"CORVANE_NO_WEBMCP=yes turns it off", {{"CORVANE_NO_WEBMCP", "yes"}}, Json::object(),
       [](auto& o) { EXPECT_FALSE(o.webmcp); }},
      {"the webmcp key wins", {{"CORVANE_NO_WEBMCP", "yes"}}, Json{{"webmcp", true}},
       [](auto& o) { EXPECT_TRUE(o.webmcp); }},
      {"CORVANE_ARGS splits at commas and newlines, trimmed", {{"CORVANE_ARGS", "--a=1, --b\n  --c  "}}, std::nullopt,
       [](auto& o) { EXPECT_EQ(o.args, (Strings{"--a=1", "--b", "--c"})); }},
      {"command args: text items verbatim", {{"CORVANE_ARGS", "--env"}}, Json{{"args", Json::array({"--a", 5, " --b "})}},
       [](auto& o) { EXPECT_EQ(o.args, (Strings{"--a", " --b "})); }},
      {"an explicit empty args array stays empty", {{"CORVANE_ARGS", "--env"}}, Json{{"args", Json::array()}},
       [](auto& o) { EXPECT_TRUE(o.args.empty()); }},
      {"extensions as a text: none, environment not asked", {{"CORVANE_EXTENSIONS", "/ext"}},
       Json{{"extensions", "/x"}}, [](auto& o) { EXPECT_FALSE(o.extensions); }},
      {"CORVANE_EXTENSIONS unset: none", {}, std::nullopt, [](auto& o) { EXPECT_FALSE(o.extensions); }},
      {"CORVANE_EXTENSIONS a lone comma: an empty list", {{"CORVANE_EXTENSIONS", ","}}, std::nullopt,
       [](auto& o) { EXPECT_EQ(o.extensions, Strings{}); }},
      {"CORVANE_PROXY_USERNAME without a command proxy", {{"CORVANE_PROXY_USERNAME", "u"}}, Json::object(),
       [](auto& o) {
         // A user name is kept even when no proxy server is known, since the credentials are
         // looked up separately from the server. The password stays absent because its variable is
         // unset.
         EXPECT_FALSE(o.proxy);
         EXPECT_EQ(o.proxy_username, "u");
         EXPECT_FALSE(o.proxy_password);
       }},
      {"a proxy object", {{"CORVANE_PROXY_USERNAME", "env-user"}, {"CORVANE_PROXY_PASSWORD", "env-pass"}},
       Json{{"proxy", {{"server", "http://127.0.0.1:3128"}, {"bypass", "localhost"}, {"username", "u"}}}},
       [](auto& o) {
         // The fallback works field by field: "u" from the object beats "env-user", while the
         // object has no password and so "env-pass" fills the gap.
         EXPECT_EQ(o.proxy, "http://127.0.0.1:3128");
         EXPECT_EQ(o.proxy_bypass, "localhost");
         EXPECT_EQ(o.proxy_username, "u");
         EXPECT_EQ(o.proxy_password, "env-pass");
       }},
      {"a proxy text; bypass is not taken from the environment", {{"CORVANE_PROXY_BYPASS", "x"}},
       Json{{"proxy", "http://127.0.0.1:1"}}, [](auto& o) {
         // A plain text names only the server. The bypass list then stays absent although
         // CORVANE_PROXY_BYPASS is "x", unlike the credentials in the row above, which do fall
         // back.
         EXPECT_EQ(o.proxy, "http://127.0.0.1:1");
         EXPECT_FALSE(o.proxy_bypass);
       }},
      {"environment proxy", {{"CORVANE_PROXY", "p"}, {"CORVANE_PROXY_BYPASS", "b"}}, std::nullopt, [](auto& o) {
         // With no command at all, the same bypass variable is honoured.
         EXPECT_EQ(o.proxy, "p");
         EXPECT_EQ(o.proxy_bypass, "b");
       }},
      {"an empty CORVANE_EXECUTABLE_PATH is present", {{"CORVANE_EXECUTABLE_PATH", ""}}, std::nullopt,
       [](auto& o) { EXPECT_EQ(o.executable_path, ""); }},
      {"executablePath key wins", {{"CORVANE_EXECUTABLE_PATH", "/env"}}, Json{{"executablePath", "/key"}},
       [](auto& o) { EXPECT_EQ(o.executable_path, "/key"); }},
      {"executablePath of the wrong type falls back", {{"CORVANE_EXECUTABLE_PATH", "/env"}},
       Json{{"executablePath", 3}}, [](auto& o) { EXPECT_EQ(o.executable_path, "/env"); }},
      {"CORVANE_ALLOWED_DOMAINS of spaces is inactive", {{"CORVANE_ALLOWED_DOMAINS", "   "}}, std::nullopt,
       [](auto& o) { EXPECT_FALSE(o.allowed_domains_active); }},
      {"CORVANE_ALLOWED_DOMAINS with a host is active", {{"CORVANE_ALLOWED_DOMAINS", " a.test "}}, std::nullopt,
       [](auto& o) { EXPECT_TRUE(o.allowed_domains_active); }},
      {"texts not valid UTF-8 count as unset", {{"CORVANE_USER_AGENT", "bad\xff"}}, std::nullopt,
       [](auto& o) { EXPECT_FALSE(o.user_agent); }},
      {"environment texts and rule-1 switches",
       {{"CORVANE_PROFILE", "Work"}, {"CORVANE_STATE", "s.json"}, {"CORVANE_USER_AGENT", "UA"},
        {"CORVANE_COLOR_SCHEME", "dark"}, {"CORVANE_DOWNLOAD_PATH", "/dl"}, {"CORVANE_ALLOW_FILE_ACCESS", "true"},
        {"CORVANE_IGNORE_HTTPS_ERRORS", "1"}, {"CORVANE_WEBGPU", "1"}, {"CORVANE_NO_XVFB", "yes"}},
       std::nullopt,
       [](auto& o) {
         // The five texts are passed on exactly as they were set.
         EXPECT_EQ(o.profile, "Work");
         EXPECT_EQ(o.storage_state, "s.json");
         EXPECT_EQ(o.user_agent, "UA");
         EXPECT_EQ(o.color_scheme, "dark");
         EXPECT_EQ(o.download_path, "/dl");
         // The switches here are on for "1" and "true". Other variables follow other rules:
         // CORVANE_NO_WEBMCP also takes "yes", and CORVANE_HIDE_SCROLLBARS is on unless it holds a
         // value such as "NO" or the empty text.
         EXPECT_TRUE(o.allow_file_access);
         EXPECT_TRUE(o.ignore_https_errors);
         EXPECT_TRUE(o.webgpu);
         EXPECT_FALSE(o.no_xvfb);  // "yes" is not a rule-1 value
       }},
      {"command texts have no environment fallback",
       {{"CORVANE_PROFILE", "Work"}, {"CORVANE_STATE", "s.json"}, {"CORVANE_USER_AGENT", "UA"},
        {"CORVANE_ALLOW_FILE_ACCESS", "1"}, {"CORVANE_IGNORE_HTTPS_ERRORS", "1"}},
       Json{{"colorScheme", "light"}, {"downloadPath", 1}},
       [](auto& o) {
         // Once a command is given, profile, state and user agent come from its keys alone, so a
         // missing key means absent even though the variable is set.
         EXPECT_FALSE(o.profile);
         EXPECT_FALSE(o.storage_state);
         EXPECT_FALSE(o.user_agent);
         EXPECT_EQ(o.color_scheme, "light");
         // A number is not a text, and this key has no fallback, so the path is absent. Compare
         // executablePath, where a wrong type falls back to the variable.
         EXPECT_FALSE(o.download_path);
         // The two switches follow the same rule as the texts: both variables are "1", yet without
         // a key they stay off.
         EXPECT_FALSE(o.allow_file_access);
         EXPECT_FALSE(o.ignore_https_errors);
       }},
      {"command switches: keys, else the environment", {{"CORVANE_WEBGPU", "1"}, {"CORVANE_NO_XVFB", "1"}},
       Json{{"webgpu", "no"}, {"noXvfb", false}, {"allowFileAccess", true}, {"ignoreHTTPSErrors", true}},
       [](auto& o) {
         // The text "no" is not a boolean, so the key counts as absent and CORVANE_WEBGPU=1
         // decides.
         EXPECT_TRUE(o.webgpu);
         // A real boolean wins even when it is false, here over CORVANE_NO_XVFB=1. Testing the key
         // for truth instead of for presence would break this row.
         EXPECT_FALSE(o.no_xvfb);
         EXPECT_TRUE(o.allow_file_access);
         EXPECT_TRUE(o.ignore_https_errors);
       }},
      {"no CA trust, viewport or NSS home", {}, Json::object(), [](auto& o) {
         // An empty command in a cleared environment leaves these fields at their off or absent
         // state, so a launch gets none of them unasked.
         EXPECT_FALSE(o.ca_cert);
         EXPECT_FALSE(o.ca_bundle);
         EXPECT_FALSE(o.viewport);
         EXPECT_FALSE(o.nss_home);
         EXPECT_FALSE(o.use_real_keychain);
         EXPECT_FALSE(o.allowed_domains_active);
       }},
  };
  for (const auto& c : cases) {
    // The checks run inside lambdas, where a failure would show only its own line. The trace adds
    // the row's name to the message.
    SCOPED_TRACE(c.name);
    // Created inside the loop, so a row's settings are tied to that row and not to the whole test.
    testing::ScopedEnv env;
    // Clearing has to come before setting, or it would wipe the row's own variables.
    for (const char* name : kVariables) env.unset(name);
    for (const auto& [name, value] : c.env) env.set(name, value);
    // The choice rests on whether a command is present, not on whether it has keys.
    c.check(c.command ? launch_options_from_command(*c.command) : launch_options_from_env());
  }
}

// These two lists are read by functions of their own and are not part of LaunchOptions. The test
// sets or unsets both variables itself, so it does not need the clearing loop above.
TEST(LaunchOptions, FeatureAndScriptListsFromEnvironment) {
  testing::ScopedEnv env;
  // Splitting at commas and newlines gives " react-devtools ", two blank pieces and "other".
  // Trimming and dropping the blanks leaves two entries.
  env.set("CORVANE_ENABLE", " react-devtools ,\n,other").unset("CORVANE_INIT_SCRIPTS");
  EXPECT_EQ(launch_enable_features_from_env(), (Strings{"react-devtools", "other"}));
  // An unset variable reads as an empty list, so callers need no separate case for it.
  EXPECT_TRUE(launch_init_script_paths_from_env().empty());
  // A newline alone is enough as a separator, so paths may be listed one per line.
  env.set("CORVANE_INIT_SCRIPTS", "/a.js\n/b.js");
  EXPECT_EQ(launch_init_script_paths_from_env(), (Strings{"/a.js", "/b.js"}));
}

}  // namespace
}  // namespace corvane::actions
