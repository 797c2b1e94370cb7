// Launch mutator plugins: small shell programs that answer the request.

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/src/native/actions/launch/launch_plugins.hpp"
#include "cli/src/native/actions/state.hpp"
#include "cli/src/runtime/runtime.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/time_scale.hpp"

namespace corvane::actions {
namespace {

namespace fs = std::filesystem;
using json::Json;
using Strings = std::vector<std::string>;

using corvane::testing::read_file;

// Tests write plugin programs into a scratch directory, run them through apply() and then look at
// three things: the changed options, the init scripts gathered in the daemon state, and the
// request files the programs leave behind.
class LaunchPluginsTest : public ::testing::Test {
 protected:
  // Without the unset, CORVANE_ENGINE from the shell would replace "chrome" in the request that
  // the first test compares in full. The session name "work" shows up in that request as well.
  void SetUp() override {
    env.unset("CORVANE_ENGINE").unset("CORVANE_PLUGINS");
    state = DaemonState::create();
    state->runtime = &rt;
    state->session = "work";
  }

  // A plugin whose program saves its request in "<name>.request" and prints
  // `reply`, then exits with `status`.
  plugins::PluginConfig plugin(const std::string& name, const std::string& reply, int status = 0,
                               Strings capabilities = {"launch.mutate"}) {
    // The program reads its input to the end before it answers, so the saved request is complete.
    // The reply stands between single quotes in the shell text and therefore must not contain one.
    // Using '%s' keeps percent signs and backslashes in it literal.
    const fs::path program = dir.write(name + ".sh", "#!/bin/sh\ncat > \"$1\"\nprintf '%s' '" + reply +
                                                         "'\nexit " + std::to_string(status) + "\n");
    ::chmod(program.c_str(), 0700);
    // The path of the request file is the program's only argument, the "$1" it writes to.
    return {name, program.string(), {(dir / (name + ".request")).string()}, std::move(capabilities), std::nullopt};
  }
  // The shell creates the request file as soon as the program runs, so a missing file proves the
  // plugin was never started.
  bool asked(const std::string& name) { return fs::exists(dir / (name + ".request")); }

  // Blocks until the coroutine ends, so the references to the list and the options stay valid
  // throughout. Options are changed in place, while init scripts go to the state.
  Result<void> apply(const plugins::PluginList& list, cdp::LaunchOptions& options) {
    return runtime::block_on(rt, apply_launch_mutator_plugins(list, *state, options));
  }

  // `member` is a bare `"key":value` text without a leading comma. An empty one gives
  // {"protocol":"corvane.plugin.v1","success":true}, a success that asks for no change.
  static std::string reply(const std::string& member) {
    return R"({"protocol":"corvane.plugin.v1","success":true)" + (member.empty() ? "" : "," + member) + "}";
  }

  testing::ScopedEnv env;
  testing::ScratchDir dir;
  // Declared before `state`, which holds a pointer to it: members are destroyed in reverse order,
  // so the state goes first.
  runtime::Runtime rt{{.worker_threads = 1, .blocking_threads = 2}};
  std::unique_ptr<DaemonState> state;
};

// Arguments from a plugin are added after the user's own, and options the reply does not mention
// keep their values.
TEST_F(LaunchPluginsTest, AddsAnInitScriptAndAnArgument) {
  cdp::LaunchOptions options;
  options.args = {"--first"};
  options.user_agent = "UA";
  auto mutator = plugin("a", reply(R"("launch":{"args":["--from-plugin"],"initScripts":["window.fromPlugin = 1"]})"));
  ASSERT_TRUE(apply({mutator}, options));
  EXPECT_EQ(options.args, (Strings{"--first", "--from-plugin"}));
  EXPECT_EQ(options.user_agent, "UA");
  EXPECT_FALSE(options.extensions);
  EXPECT_EQ(state->launch_plugin_init_scripts, Strings{"window.fromPlugin = 1"});

  // One compact request document describing the launch before any change.
  const std::string sent = read_file(dir / "a.request");
  // No value in this launch contains a blank, so any space or newline found would come from
  // formatting, including one at the end.
  EXPECT_EQ(sent.find_first_of(" \n"), std::string::npos) << sent;
  auto request = json::parse(sent);
  ASSERT_TRUE(request) << sent;
  // Options that are not set are sent as null instead of being left out. The arguments hold only
  // "--first", which shows that the request was built before the plugin's reply was applied.
  const Json expected = {
      {"capability", "launch.mutate"},
      {"protocol", "corvane.plugin.v1"},
      {"type", "launch.mutate"},
      {"request",
       {{"session", "work"},
        {"launchOptions",
         {{"headless", true},
          {"engine", "chrome"},
          {"args", {"--first"}},
          {"extensions", nullptr},
          {"userAgent", "UA"},
          {"colorScheme", nullptr},
          {"downloadPath", nullptr},
          {"hideScrollbars", true},
          {"allowFileAccess", false},
          {"webgpu", false},
          {"noXvfb", false}}}}}};
  EXPECT_EQ(*request, expected);
}

TEST_F(LaunchPluginsTest, MutationsApplyInPluginOrder) {
  // Empty is not the same as unset: the request then carries "" as the engine and not "chrome", as
  // the last check shows.
  env.set("CORVANE_ENGINE", "");
  cdp::LaunchOptions options;
  // A mutation may arrive under "launch", as from "a", or under "data", as from "b". The plugin
  // without the launch.mutate capability sits between them to show that it is passed over without
  // stopping the rest.
  const plugins::PluginList list = {
      plugin("a", reply(R"("launch":{"userAgent":"first","extensions":["/ext/a"],"initScripts":["1"]})")),
      plugin("skipped", reply(""), 0, {"browser.provider"}),
      plugin("b", reply(R"("data":{"userAgent":"second","args":["--b"],"initScripts":["2"]})")),
      plugin("c", reply("")),  // success without a mutation
  };
  ASSERT_TRUE(apply(list, options));
  // For a single value the later plugin wins, while init scripts from both are kept in plugin
  // order. The extensions of "a" survive because "b" does not mention them.
  EXPECT_EQ(options.user_agent, "second");
  EXPECT_EQ(options.extensions, Strings{"/ext/a"});
  EXPECT_EQ(options.args, Strings{"--b"});
  EXPECT_EQ(state->launch_plugin_init_scripts, (Strings{"1", "2"}));
  EXPECT_FALSE(asked("skipped"));
  // Every mutator saw the same launch, not the one its predecessor changed.
  auto seen = json::parse(read_file(dir / "b.request"));
  ASSERT_TRUE(seen);
  // Null and not "first": plugins cannot build on each other's changes, only the results are
  // combined.
  EXPECT_EQ((*seen)["request"]["launchOptions"]["userAgent"], nullptr);
  EXPECT_EQ((*seen)["request"]["launchOptions"]["engine"], "");
}

TEST_F(LaunchPluginsTest, NothingToAskEmptiesThePluginScripts) {
  // Scripts stored by an earlier launch must not leak into this one, so they are emptied even when
  // the plugin list is empty.
  state->launch_plugin_init_scripts = {"left from an earlier launch"};
  cdp::LaunchOptions options;
  ASSERT_TRUE(apply({}, options));
  EXPECT_TRUE(state->launch_plugin_init_scripts.empty());

  // Filled again because the first call emptied it. This time the list has an entry, but none that
  // may mutate a launch.
  state->launch_plugin_init_scripts = {"again"};
  ASSERT_TRUE(apply({plugin("p", reply(""), 0, {"credential.read"})}, options));
  EXPECT_TRUE(state->launch_plugin_init_scripts.empty());
  EXPECT_FALSE(asked("p"));
}

// Changes are all or nothing: when a later plugin fails, those of an earlier successful one are
// not kept either.
TEST_F(LaunchPluginsTest, AFailingPluginChangesNothing) {
  struct Case {
    std::string reply;
    int status;
    std::string error;
  };
  // The first row has a valid reply but exit status 3, so the status counts as well as the text.
  // In the fourth, "true" is a text and not a boolean. The last two have a sound envelope with a
  // malformed mutation, which gives the message that starts with "Launch mutator plugin".
  const std::vector<Case> cases = {
      {reply(""), 3, "Plugin 'b' exited unsuccessfully"},
      {"not json", 0, "Plugin 'b' returned invalid JSON"},
      {R"({"protocol":"corvane.plugin.v0","success":true})", 0, "Plugin 'b' used unsupported protocol 'corvane.plugin.v0'"},
      {R"({"protocol":"corvane.plugin.v1","success":"true"})", 0, "Plugin 'b' returned success=false"},
      {reply(R"("launch":{"args":"--one"})"), 0, "Launch mutator plugin 'b' returned invalid JSON"},
      {reply(R"("launch":{"initScripts":null})"), 0, "Launch mutator plugin 'b' returned invalid JSON"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    cdp::LaunchOptions options;
    options.args = {"--mine"};
    // "a" runs first and succeeds with an argument, a user agent and a script. Had they been
    // applied at once, the checks below would find them.
    const plugins::PluginList list = {
        plugin("a", reply(R"("launch":{"args":["--a"],"userAgent":"a","initScripts":["a"]})")),
        plugin("b", c.reply, c.status)};
    auto result = apply(list, options);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
    EXPECT_EQ(options.args, Strings{"--mine"});
    EXPECT_FALSE(options.user_agent);
    EXPECT_TRUE(state->launch_plugin_init_scripts.empty());
  }
}

TEST_F(LaunchPluginsTest, PluginsThatCannotRun) {
  cdp::LaunchOptions options;
  // The first row fails when the program is started. The other two show that a name or command
  // made only of blanks counts as missing.
  const std::vector<std::pair<plugins::PluginConfig, std::string>> cases = {
      {{"gone", (dir / "missing").string(), {}, {"launch.mutate"}, std::nullopt},
       "Failed to start plugin 'gone': No such file or directory"},
      {{"  ", "/bin/true", {}, {"launch.mutate"}, std::nullopt}, "Plugin entry is missing a name"},
      {{"blank", " ", {}, {"launch.mutate"}, std::nullopt}, "Plugin 'blank' is missing a command"},
  };
  for (const auto& [config, error] : cases) {
    auto result = apply({config}, options);
    ASSERT_FALSE(result) << error;
    EXPECT_EQ(result.error(), error);
  }
}

// A plugin that neither reads its request nor exits is given up after the
// plugin time-out, also when the request does not fit into the pipe.
TEST_F(LaunchPluginsTest, AStuckPluginTimesOut) {
  // `exec` lets sleep take over the shell's process, so no separate child remains to hold the
  // pipes open. Its 60 seconds are well beyond the limit checked below.
  const fs::path program = dir.write("stuck.sh", "#!/bin/sh\nexec sleep 60\n");
  ::chmod(program.c_str(), 0700);
  cdp::LaunchOptions options;
  // One argument of 1,048,576 characters makes the request larger than a default Linux pipe holds
  // (65,536 bytes). As the program never reads, the write itself gets stuck, and the time-out has
  // to cover that too.
  options.args = {std::string(1 << 20, 'x')};
  const auto started = std::chrono::steady_clock::now();
  auto result = apply({{"stuck", program.string(), {}, {"launch.mutate"}, std::nullopt}}, options);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Plugin 'stuck' timed out");
  // Before scaling, 25 seconds is less than the 60 of the sleep, so finishing in time means that
  // the call did not wait for the program to end.
  EXPECT_LT(std::chrono::steady_clock::now() - started, corvane::testing::scaled(std::chrono::seconds(25)));
}

}  // namespace
}  // namespace corvane::actions
