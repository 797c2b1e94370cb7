/*
 * Checks how a command line written by the model becomes an argument list and what running it
 * answers. tool_arguments yields either the arguments or the text of a refusal, and is tested with
 * tables and no process. execute_chat_tool is run against a stub corvane whose records show what
 * the child received, or that none was started. Output, refusals, a timeout and a failed start all
 * come back as a plain string.
 */
#include "cli/src/commands/chat_tool.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <sstream>
#include <thread>

#include "cli/src/runtime/runtime.hpp"
#include "tests/cpp/commands/stub_corvane.hpp"
#include "tests/support/time_scale.hpp"

namespace corvane::commands {
namespace {

using namespace std::chrono_literals;
using Args = std::vector<std::string>;

TEST(ChatTool, DefinitionNamesOneCommandParameter) {
  const json::Json tools = chat_tool_definitions();
  ASSERT_EQ(tools.size(), 1u);
  EXPECT_EQ(tools[0]["type"], "function");
  EXPECT_EQ(tools[0]["function"]["name"], "corvane");
  EXPECT_EQ(tools[0]["function"]["parameters"]["required"], json::Json::array({"command"}));
  EXPECT_EQ(tools[0]["function"]["parameters"]["properties"]["command"]["type"], "string");
}

TEST(ChatTool, CleansAndChecksTheCommandLine) {
  // The word quoted is the one found where a command was expected.
  const auto refused = [](std::string word) { return "Blocked: '" + word + "' is not a valid corvane command."; };
  // Just the part before the first && or ; is used, and a leading "corvane" is dropped: "corvane
  // open about:blank && corvane snapshot" runs open alone. A "--session work" anywhere in the line
  // moves to the front and replaces the request's session, while "--session=work" stays in its
  // place behind it. Command words are case-sensitive, so "Open" is refused.
  const struct {
    std::string command;
    std::expected<Args, std::string> result;
  } cases[] = {
      {"corvane open about:blank && corvane snapshot", Args{"--session", "s", "open", "about:blank"}},
      {"snapshot; rm -rf /", Args{"--session", "s", "snapshot"}},
      {"snapshot -i --session work", Args{"--session", "work", "snapshot", "-i"}},
      {"--engine lightpanda open about:blank", Args{"--session", "s", "--engine", "lightpanda", "open", "about:blank"}},
      {"  fill @e1 \"hello world\"  ", Args{"--session", "s", "fill", "@e1", "hello world"}},
      {"open x --session=work", Args{"--session", "s", "open", "x", "--session=work"}},
      {"open x --session", Args{"--session", "open", "x"}},
      {"rm -rf /", std::unexpected(refused("rm"))},
      {"corvane", std::unexpected(refused("corvane"))},
      {"", std::unexpected(refused(""))},
      {"&& open x", std::unexpected(refused(""))},
      {"Open about:blank", std::unexpected(refused("Open"))},
      {"open x --session ../../etc", std::unexpected(std::string("Invalid session name '../../etc'. Only alphanumeric "
                                                                 "characters, hyphens, and underscores are allowed."))},
      {"--session 'my session' open x", std::unexpected(std::string("Invalid session name 'my session'. Only "
                                                                    "alphanumeric characters, hyphens, and underscores "
                                                                    "are allowed."))},
      {"--session '' open x", std::unexpected(refused("x"))},
  };
  for (const auto& c : cases) EXPECT_EQ(tool_arguments("s", c.command), c.result) << c.command;
}

bool process_gone(pid_t pid) {
  // Signal 0 sends nothing and just asks whether the process exists. A killed process keeps its
  // entry until it is reaped, so the check is repeated for about 2 s (200 times 10 ms).
  for (int i = 0; i < 200; ++i) {
    if (::kill(pid, 0) != 0) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(ChatTool, RunsTheProgramAndAnswersItsOutput) {
  testing::StubCorvane stub;
  runtime::Runtime rt;
  const auto run = [&](std::string command) {
    return runtime::block_on(rt, execute_chat_tool("s", std::move(command), 10s));
  };
  const struct {
    std::string name;
    // nullopt means the stub is given no text for that stream. The first case sets both streams,
    // and the error text must not appear in the result.
    std::optional<std::string> out, err;
    std::string command, result;
  } cases[] = {
      {"standard output, trimmed", "  Page opened\n\n", "ignored", "open about:blank", "Page opened"},
      {"standard error only", std::nullopt, "\tNo such element\n", "click @e9", "No such element"},
      {"no output at all", std::nullopt, std::nullopt, "close", "Command completed with no output."},
      {"ill-formed output", "ok \xFF", std::nullopt, "title", "ok \xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    // The stub's environment lasts for the whole test, so a variable set by an earlier case must
    // be removed here.
    if (c.out) stub.env().set("CORVANE_STUB_STDOUT", *c.out); else stub.env().unset("CORVANE_STUB_STDOUT");
    if (c.err) stub.env().set("CORVANE_STUB_STDERR", *c.err); else stub.env().unset("CORVANE_STUB_STDERR");
    EXPECT_EQ(run(c.command), c.result) << c.name;
  }
  EXPECT_EQ(run("rm -rf /"), "Blocked: 'rm' is not a valid corvane command.");

  const auto runs = stub.runs();
  ASSERT_EQ(runs.size(), 4u);  // the blocked command ran nothing
  EXPECT_EQ(runs[0]["args"], json::Json::array({"--session", "s", "open", "about:blank"}));
  // The child gets empty input, so a program that reads standard input meets its end and does not
  // wait.
  EXPECT_EQ(runs[0]["stdin"], "");
}

TEST(ChatTool, TheChildDoesNotSeeTheDashboardPortSettingsOrTheGatewayKey) {
  testing::StubCorvane stub;
  stub.env().set("CORVANE_DASHBOARD", "1").set("CORVANE_STREAM_PORT", "9").set("CORVANE_DASHBOARD_PORT", "9");
  stub.env().set("AI_GATEWAY_API_KEY", "secret-key");
  runtime::Runtime rt;
  runtime::block_on(rt, execute_chat_tool("s", "snapshot", 10s));
  const auto runs = stub.runs();
  ASSERT_EQ(runs.size(), 1u);
  // null stands for a variable the child did not have. The key is needed for talking to the
  // gateway, not by the program run for the model.
  EXPECT_EQ(runs[0]["env"], (json::Json{{"AI_GATEWAY_API_KEY", nullptr}, {"CORVANE_DASHBOARD", nullptr},
                                        {"CORVANE_DASHBOARD_PORT", nullptr}, {"CORVANE_STREAM_PORT", nullptr}}));
}

TEST(ChatTool, TheRequestsSessionFollowsTheSessionNameRule) {
  // The refused name is quoted unchanged, line feed included.
  const std::string invalid = "Invalid session name '../../evil\nx'. Only alphanumeric characters, hyphens, and "
                              "underscores are allowed.";
  // The request's session is checked when it is about to be used. In the third case the command
  // names a session of its own, so the bad one does no harm and is ignored.
  const struct {
    std::string session, command;
    std::expected<Args, std::string> result;
  } cases[] = {
      {"../../evil\nx", "snapshot", std::unexpected(invalid)},
      {"", "snapshot", std::unexpected(std::string("Invalid session name ''. Only alphanumeric characters, hyphens, "
                                                   "and underscores are allowed."))},
      {"../../evil\nx", "snapshot --session work", Args{"--session", "work", "snapshot"}},  // not used
      {"work-2_b", "snapshot", Args{"--session", "work-2_b", "snapshot"}},
  };
  for (const auto& c : cases) EXPECT_EQ(tool_arguments(c.session, c.command), c.result) << c.session;
  testing::StubCorvane stub;
  runtime::Runtime rt;
  // The refusal itself is the tool's result, so the model gets to read it.
  EXPECT_EQ(runtime::block_on(rt, execute_chat_tool("../../evil\nx", "snapshot", 10s)), invalid);
  EXPECT_TRUE(stub.runs().empty()) << "nothing ran";
}

TEST(ChatTool, AChildPastTheLimitIsKilledWithItsGroup) {
  testing::StubCorvane stub;
  // Far longer than the 1.5 s limit below, so the child cannot end by itself first.
  stub.env().set("CORVANE_STUB_SLEEP", "30");
  runtime::Runtime rt;
  const auto started = std::chrono::steady_clock::now();
  // The limit must also leave the stub time to start and write its pids, which are read below.
  EXPECT_EQ(runtime::block_on(rt, execute_chat_tool("s", "wait 30000", 1500ms)), kToolTimedOut);
  // Well under the child's 30 s, so passing shows that the call did not wait for it to end.
  EXPECT_LT(std::chrono::steady_clock::now() - started, corvane::testing::scaled(10s));
  std::istringstream pids(testing::read_file(stub.scratch() / "pids"));
  pid_t stub_pid = 0, sleeper = 0;
  // Must stop the test on failure: a pid left at 0 would make kill address the test's own process
  // group, which exists.
  ASSERT_TRUE(pids >> stub_pid >> sleeper);
  EXPECT_TRUE(process_gone(stub_pid));
  // The second process was started by the stub. Killing the stub alone would leave it running, so
  // this is what shows that the whole group was hit.
  EXPECT_TRUE(process_gone(sleeper));
}

TEST(ChatTool, WithoutAProgramOnPathTheToolSaysSo) {
  testing::ScopedEnv env("PATH", "/nonexistent");
  runtime::Runtime rt;
  const std::string result = runtime::block_on(rt, execute_chat_tool("s", "snapshot", 10s));
  // The program is looked up on PATH, which here names a directory that does not exist. The
  // failure comes back as text, and just its prefix is compared because the rest may vary.
  EXPECT_TRUE(result.starts_with("Failed to resolve executable: ")) << result;
}

}  // namespace
}  // namespace corvane::commands
