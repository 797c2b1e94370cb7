// One plugin request end to end: the process, its output, its reply checks,
// and what is left of its process group afterwards.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cli/src/plugins/plugin_protocol.hpp"
#include "cli/src/runtime/runtime.hpp"
#include "tests/support/plugin_scripts.hpp"

namespace corvane::plugins {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::plugin_reply;

// Reads the state letter from the proc file system. A killed process stays listed as a zombie,
// state Z, until its parent reaps it, and counts as dead here. The name field stands in
// parentheses and may itself contain one, so the last ")" is searched: in "42 (a) b) S 1" the
// state lies two characters after it.
bool alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!stat || !std::getline(stat, line)) return false;
  auto close = line.rfind(')');
  return close != std::string::npos && line.size() > close + 2 && line[close + 2] != 'Z';
}

std::string repeated(std::string_view text, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += text;
  return out;
}

// Looks every 20 ms. The final look after the deadline catches a process that ended during the
// last sleep, and gives a limit of zero one look as well.
bool gone_within(pid_t pid, std::chrono::milliseconds limit) {
  for (auto deadline = Clock::now() + limit; Clock::now() < deadline; std::this_thread::sleep_for(20ms))
    if (!alive(pid)) return true;
  return !alive(pid);
}

// Sends the same small request to whatever script a test supplies. The tests on process groups
// also have the script record a pid, so that they can look at the process once the reply is in.
class PluginProtocolTest : public ::testing::Test {
 protected:
  Result<Json> invoke(const PluginConfig& plugin, std::chrono::seconds timeout = 10s) {
    return runtime::block_on(rt, invoke_plugin(rt, plugin, "browser.launch", kBrowserProvider, Json{{"k", 1}}, timeout));
  }
  // The pid a script wrote to "<name>.sh.child".
  pid_t child_of(const std::string& name) {
    std::ifstream in(scripts.dir() / (name + ".sh.child"));
    // Stays -1 when the file can't be opened. Callers check for a positive pid before using it.
    pid_t pid = -1;
    in >> pid;
    return pid;
  }

  testing::PluginScripts scripts;
  runtime::Runtime rt{{.worker_threads = 1, .blocking_threads = 2}};
};

TEST_F(PluginProtocolTest, ATimeOutEndsTheWholeGroup) {
  // The shell records the pid of the background sleep and then becomes a second sleep itself. The
  // recorded process is thus not the one that was started as the plugin, and its end shows that
  // the whole group was killed. Both sleeps run far longer than the 1 s time-out plus the 5 s
  // wait.
  auto plugin = scripts.script("slow", "sleep 60 &\necho $! > \"$0.child\"\nexec sleep 60\n", {"browser.provider"});
  auto reply = invoke(plugin, 1s);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "Plugin 'slow' timed out");
  const pid_t background = child_of("slow");
  ASSERT_GT(background, 0);
  EXPECT_TRUE(gone_within(background, 5s));
}

// Output past 1 MiB ends the request and the plugin with it; nothing of it is
// quoted.
TEST_F(PluginProtocolTest, OutputPastOneMebibyteEndsThePlugin) {
  // The script records its own pid, which exec keeps, so the check below still finds the plugin
  // after it has turned into sleep. Its 3000000 bytes of padding exceed the limit of 1048576, and
  // the closing sleep means that it would not exit by itself in time.
  auto plugin = scripts.script("chatty",
                               "cat >/dev/null\necho $$ > \"$0.child\"\nprintf '{\"protocol\":\"'\n"
                               "head -c 3000000 /dev/zero | tr '\\0' x\nexec sleep 60\n",
                               {"browser.provider"});
  auto reply = invoke(plugin);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "Plugin 'chatty' wrote more than 1 MiB of output");
  const pid_t script = child_of("chatty");
  ASSERT_GT(script, 0);
  EXPECT_TRUE(gone_within(script, 5s));

  // Exactly 1 MiB is a reply like any other.
  const std::string start = R"({"protocol":"corvane.plugin.v1","success":true,"pad":")";
  // The 2 stands for the closing quote and brace. The opening part is 54 bytes long, so the
  // padding is 1048576 - 54 - 2 = 1048520 bytes and the reply fills the limit exactly. A change to
  // the opening text adjusts the padding by itself.
  const std::size_t pad = (std::size_t{1} << 20) - start.size() - 2;
  auto full = scripts.script("full",
                             "cat >/dev/null\nprintf '%s' '" + start + "'\nhead -c " + std::to_string(pad) +
                                 " /dev/zero | tr '\\0' x\nprintf '\"}'\n",
                             {"browser.provider"});
  auto whole = invoke(full);
  ASSERT_TRUE(whole) << whole.error();
  // The full length of the padding shows that nothing was cut off at the limit.
  EXPECT_EQ((*whole)["pad"].get<std::string>().size(), pad);
}

// A plugin that exits by itself leaves its background processes running, also
// one that holds the reply pipe open.
TEST_F(PluginProtocolTest, APluginThatExitsKeepsWhatItStarted) {
  // Single quotes pass the reply through the shell unchanged, which works as long as the reply
  // contains no single quote.
  const std::string ok = std::string("'") + testing::kPluginOk + "'";
  // In the first pass the background process gives up its output. In the second it inherits the
  // reply pipe and keeps it open after the plugin has exited, so a reader that waited for the end
  // of the pipe would hang for the 30 s of the sleep. The 5 s bound below catches that.
  for (const char* output : {">/dev/null 2>&1", ""}) {
    SCOPED_TRACE(output);
    auto plugin = scripts.script("starter",
                                 "cat >/dev/null\nsleep 30 " + std::string(output) + " </dev/null &\n"
                                 "echo $! > \"$0.child\"\nprintf '%s' " + ok + "\n",
                                 {"browser.provider"});
    const auto started = Clock::now();
    auto reply = invoke(plugin);
    EXPECT_TRUE(reply) << reply.error();
    EXPECT_LT(Clock::now() - started, 5s);
    const pid_t background = child_of("starter");
    // Guards the kill below as well: a pid of -1 would signal every process the test may reach,
    // and 0 its own group.
    ASSERT_GT(background, 0);
    // The sleep lasts 30 s and at most a few have passed, so a dead process here was ended by
    // someone. The test then kills it itself, to leave nothing running.
    EXPECT_TRUE(alive(background));
    ::kill(background, SIGKILL);
  }
}

TEST_F(PluginProtocolTest, RepliesAreCheckedAsAWhole) {
  struct Case {
    std::string reply;
    int status;
    std::string error;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {plugin_reply(""), 0, ""},
      {" \n" + plugin_reply(R"("error":"ignored")") + "\n", 0, ""},
      {plugin_reply(""), 1, "Plugin 'p' exited unsuccessfully"},
      {"", 0, "Plugin 'p' returned invalid JSON"},
      {"starting\n" + plugin_reply(""), 0, "Plugin 'p' returned invalid JSON"},
      {plugin_reply("") + "done", 0, "Plugin 'p' returned invalid JSON"},
      {"[1]", 0, "Plugin 'p' used unsupported protocol ''"},
      {R"({"success":true})", 0, "Plugin 'p' used unsupported protocol ''"},
      {R"({"protocol":"Corvane.plugin.v1","success":true})", 0,
       "Plugin 'p' used unsupported protocol 'Corvane.plugin.v1'"},
      {R"({"protocol":"corvane.plugin.v1","success":"true"})", 0, "Plugin 'p' returned success=false"},
      {R"({"protocol":"corvane.plugin.v1","success":1})", 0, "Plugin 'p' returned success=false"},
      {R"({"protocol":"corvane.plugin.v1","success":false,"error":"no quota"})", 0,
       "Plugin 'p' returned success=false"},
      // A bad value is quoted by its first 200 characters.
      {R"({"protocol":")" + repeated("\u00e9", 300) + R"(","success":true})", 0,
       "Plugin 'p' used unsupported protocol '" + repeated("\u00e9", 200) + "\u2026'"},
      {R"({"protocol":")" + repeated("x", 200) + R"(","success":true})", 0,
       "Plugin 'p' used unsupported protocol '" + repeated("x", 200) + "'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    auto reply = invoke(scripts.plugin("p", c.reply, {"browser.provider"}, c.status));
    if (c.error.empty()) {
      EXPECT_TRUE(reply) << reply.error();
    } else {
      ASSERT_FALSE(reply);
      EXPECT_EQ(reply.error(), c.error);
    }
  }
}

TEST_F(PluginProtocolTest, PluginsThatCannotRun) {
  // The command is used as written, so the leading blank in " /bin/true" names a file that does
  // not exist. A name or command made only of white space counts as missing, also for Unicode
  // blanks such as the no-break space. If /bin/true were started it would print nothing and fail
  // as invalid JSON, so the other messages show that the entry was refused before that.
  const std::vector<std::pair<PluginConfig, std::string>> cases = {
      {{"p", (scripts.dir() / "missing").string(), {}, {"browser.provider"}, std::nullopt},
       "Failed to start plugin 'p': No such file or directory"},
      {{"p", " /bin/true", {}, {"browser.provider"}, std::nullopt},
       "Failed to start plugin 'p': No such file or directory"},
      {{"p", "/bin/true", {}, {"launch.mutate", "Browser.Provider"}, std::nullopt},
       "Plugin 'p' does not declare required capability 'browser.provider'"},
      {{"", "/bin/true", {}, {"browser.provider"}, std::nullopt}, "Plugin entry is missing a name"},
      {{"\u00a0", "/bin/true", {}, {"browser.provider"}, std::nullopt}, "Plugin entry is missing a name"},
      {{"p", "\u3000\u2028", {}, {"browser.provider"}, std::nullopt}, "Plugin 'p' is missing a command"},
  };
  for (const auto& [plugin, error] : cases) {
    auto reply = invoke(plugin);
    ASSERT_FALSE(reply) << error;
    EXPECT_EQ(reply.error(), error);
  }
}

TEST_F(PluginProtocolTest, TheRequestIsOneCompactDocument) {
  auto plugin = scripts.plugin("p", testing::kPluginOk, {"browser.provider"});
  ASSERT_TRUE(invoke(plugin));
  auto sent = testing::read_file(scripts.dir() / "p.sh.log");
  // Compared as text and not as parsed JSON, so that a change in spacing or member order, or a
  // lost final newline, is noticed.
  EXPECT_EQ(sent, R"({"capability":"browser.provider","protocol":"corvane.plugin.v1","request":{"k":1},)"
                  R"("type":"browser.launch"})" "\n");
}

}  // namespace
}  // namespace corvane::plugins
