/*
 * Checks how a session is shown to a dashboard that may observe but not control it, from single
 * replies up to real sockets, threads and processes. A control socket is bound, made non-blocking
 * and handed to the bridge, whose replies are compared with those of answer_control_line, so the
 * reply texts are spelled out in one test. Quitting detaches the session by removing its sidecar
 * files; the watchdog removes the same files once its parent is gone. Tests that touch files work
 * in a scratch directory of their own, where the names left over show what was removed.
 */
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "binding/dashboard/control_bridge.hpp"
#include "binding/dashboard/watchdog.hpp"
#include "cli/src/connection/control_socket.hpp"
#include "cli/src/connection/sidecar_files.hpp"
#include "cli/src/util/json.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/time_scale.hpp"

namespace corvane::binding::dashboard {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace connection;

// A file that cannot be opened reads as empty text, so a missing file fails the caller's
// comparison rather than throwing.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Uses lstat so that a symbolic link would show up as a link and not pass for its target. The
// zeroed struct makes the result 0 if the call fails.
mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode;
}

// One request on a fresh connection; the whole reply.
std::string ask(const fs::path& socket_path, std::string_view request) {
  util::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Copies at most one byte less than the field holds; as the address was zeroed, the path stays
  // terminated.
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof(address.sun_path) - 1);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) return "<no connection>";
  // A bridge that never answers makes recv fail after five seconds, which ends the loop with what
  // has arrived. MSG_NOSIGNAL keeps an already closed peer from killing the test with SIGPIPE, and
  // shutting down the sending side marks the end of a request that has no newline.
  timeval limit{5, 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
  (void)::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL);
  ::shutdown(fd.get(), SHUT_WR);
  std::string reply;
  char buffer[4096];
  ssize_t n;
  while ((n = ::recv(fd.get(), buffer, sizeof(buffer), 0)) > 0) reply.append(buffer, static_cast<std::size_t>(n));
  return reply;
}

TEST(ControlAnswer, RepliesByAction) {
  // The shared tail of the refusals, joined on right after the data object. The keys of a reply
  // come in alphabetical order: data, error, success.
  const std::string refusal =
      R"("error":"Session 's1' is owned by pycorvane and is observable-only in the dashboard. )"
      R"(Use the Python Browser object for control commands","success":false})";
  // Only the exact lower-case "quit", "exit" and "close" detach; "Quit" is refused but echoed as
  // written. Empty input, broken JSON, an array and a null action all fall back to the action
  // "unknown". A trailing newline in the request makes no difference.
  struct Case {
    std::string line;
    std::string reply;
    bool detach;
  } cases[] = {
      {"{\"action\":\"quit\"}\n", R"({"data":{"action":"quit","detached":true,"observable_only":true},"success":true})", true},
      {R"({"action":"exit","x":1})", R"({"data":{"action":"exit","detached":true,"observable_only":true},"success":true})", true},
      {R"({"action":"close"})", R"({"data":{"action":"close","detached":true,"observable_only":true},"success":true})", true},
      {R"({"action":"Quit"})", R"({"data":{"action":"Quit","observable_only":true},)" + refusal, false},
      {R"({"action":"click"})", R"({"data":{"action":"click","observable_only":true},)" + refusal, false},
      {"", R"({"data":{"action":"unknown","observable_only":true},)" + refusal, false},
      {"{\"action\":", R"({"data":{"action":"unknown","observable_only":true},)" + refusal, false},
      {R"(["quit"])", R"({"data":{"action":"unknown","observable_only":true},)" + refusal, false},
      {R"({"action":null})", R"({"data":{"action":"unknown","observable_only":true},)" + refusal, false},
  };
  for (const auto& c : cases) {
    ControlAnswer answer = answer_control_line(c.line, "s1");
    // The reply always ends in a newline, whether the request had one or not.
    EXPECT_EQ(answer.reply, c.reply + "\n") << c.line;
    EXPECT_EQ(answer.detach, c.detach) << c.line;
  }
}

TEST(SidecarFiles, WriteReplacesWithPrivateFileAndLeavesNoTemporary) {
  testing::ScratchDir dir;
  dir.write("s.version", "old");
  ASSERT_TRUE(write_dashboard_text_file(dir.path(), "s", "version", "1.0"));
  EXPECT_EQ(read_text(dir / "s.version"), "1.0");
  // The mask strips the file type bits, leaving the permissions: read and write for the owner
  // alone.
  EXPECT_EQ(mode_of(dir / "s.version") & 0777, 0600u);
  // One entry in the directory means that no temporary file was left beside the replaced one.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

  // The directory is not created on demand: a missing one is an error that names the final file,
  // not a temporary.
  auto missing = write_dashboard_text_file(dir / "gone", "s", "pid", "1");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "failed to write dashboard sidecar '" + (dir / "gone" / "s.pid").string() + "': No such file or directory");
}

TEST(SidecarFiles, CleanupRemovesTheNineKindsOnly) {
  testing::ScratchDir dir;
  for (auto kind : kSidecarKinds) dir.write("s." + std::string(kind));
  // Two files that must survive: a kind of the same session that is not in kSidecarKinds, and a
  // listed kind that belongs to another session.
  dir.write("s.target");
  dir.write("t.pid");
  cleanup_dashboard_sidecar_files(dir.path(), "s");
  cleanup_dashboard_sidecar_files(dir.path(), "s");  // missing files are fine
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir.path())) left.insert(entry.path().filename());
  EXPECT_EQ(left, (std::set<std::string>{"s.target", "t.pid"}));
}

// The option wins over the variable, and the variable over the built-in version. Each is trimmed
// first and counts as unset when nothing is left, so "  " with " 3.0\n" gives "3.0".
TEST(SidecarFiles, VersionText) {
  struct Case {
    std::optional<std::string> option;
    std::optional<std::string> variable;
    std::string expected;
  } cases[] = {
      {" 2.0 ", "3.0", "2.0"}, {"  ", " 3.0\n", "3.0"}, {"\t", std::nullopt, "0.38.1"},
      {std::nullopt, "", "0.38.1"}, {std::nullopt, std::nullopt, "0.38.1"},
  };
  for (const auto& c : cases) {
    testing::ScopedEnv env("CORVANE_DASHBOARD_CLI_VERSION", c.variable);
    EXPECT_EQ(dashboard_version_text(c.option), c.expected) << c.option.value_or("<none>");
  }
  EXPECT_EQ(connection::session_metadata_text("pycorvane", "observable-only", 42),
            R"({"control":"observable-only","owner":"pycorvane","pid":42})");
}

TEST(ControlSocket, LiveOwnerRefusedStaleReplaced) {
  testing::ScratchDir dir;
  fs::path path = dir / "s.sock";
  auto live = bind_control_socket(path, "s");
  ASSERT_TRUE(live) << live.error();
  EXPECT_EQ(mode_of(path) & 0777, 0600u);
  EXPECT_TRUE(S_ISSOCK(mode_of(path)));

  // While the first listener lives, a second bind must fail and leave the socket file alone, or
  // the running session would become unreachable.
  auto second = bind_control_socket(path, "s");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "session 's' already has an active corvane control socket");
  EXPECT_TRUE(fs::exists(path));

  live->reset();  // the file stays behind, nobody listens
  // The leftover file alone does not count as an owner. With nobody listening behind it, it is
  // replaced.
  auto replaced = bind_control_socket(path, "s");
  EXPECT_TRUE(replaced) << replaced.error();
}

TEST(ControlSocket, PathTooLongForAnAddressFails) {
  testing::ScratchDir dir;
  // The file name alone has 125 bytes. On Linux an address holds 108 including the terminating
  // zero, hence the 107 in the message. The path has to be refused, as a shortened one would name
  // a different file.
  fs::path path = dir / (std::string(120, 'x') + ".sock");
  auto bound = bind_control_socket(path, "s");
  ASSERT_FALSE(bound);
  EXPECT_EQ(bound.error(), "failed to bind dashboard control socket '" + path.string() + "': the path is " +
                               std::to_string(path.native().size()) +
                               " bytes long, more than the 107 a Unix socket address holds");
  EXPECT_FALSE(fs::exists(path));
}

TEST(ControlBridge, ServesRefusalsDetachesAndStopsQuickly) {
  testing::ScratchDir dir;
  for (auto kind : {"version", "pid", "engine", "metadata"}) dir.write(std::string("s.") + kind);
  auto listener = bind_control_socket(dir / "s.sock", "s");
  ASSERT_TRUE(listener);
  // Has to happen before the listener is moved into the bridge on the next line, as it is no
  // longer held here afterwards.
  ASSERT_TRUE(make_non_blocking(listener->get()));
  auto bridge = ControlBridge::start(std::move(*listener), dir.path(), "s");
  ASSERT_TRUE(bridge) << bridge.error();

  EXPECT_EQ(ask(dir / "s.sock", "{\"action\":\"click\"}\n"), answer_control_line(R"({"action":"click"})", "s").reply);
  // 20000 bytes without a newline still get one reply, the same as for an empty line, so an
  // oversized request neither hangs the bridge nor ends it.
  EXPECT_EQ(ask(dir / "s.sock", std::string(20000, 'a')), answer_control_line("", "s").reply);
  EXPECT_TRUE(fs::exists(dir / "s.engine"));

  EXPECT_EQ(ask(dir / "s.sock", "{\"action\":\"quit\"}\n"), answer_control_line(R"({"action":"quit"})", "s").reply);
  // Checked as soon as the reply stream has ended, so the bridge must have removed the files, the
  // socket among them, before it closes the connection.
  EXPECT_TRUE(fs::is_empty(dir.path()));
  EXPECT_EQ(ask(dir / "s.sock", "{}\n"), "<no connection>");

  auto started = std::chrono::steady_clock::now();
  bridge->reset();  // the socket file is gone: the thread sees its stop flag
  // With its socket file gone the bridge cannot be woken by a connection through the path, so
  // stopping must not depend on one. The limit is scaled for slow machines.
  EXPECT_LT(std::chrono::steady_clock::now() - started, corvane::testing::scaled(750ms));
}

TEST(ControlBridge, PeerOfAnotherUserGetsNoAnswer) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  testing::ScratchDir dir;
  // The scratch directory is opened to everyone, so that the other user can reach the socket
  // inside it.
  fs::permissions(dir.path(), fs::perms::all);
  auto listener = bind_control_socket(dir / "s.sock", "s");
  ASSERT_TRUE(listener);
  ASSERT_TRUE(make_non_blocking(listener->get()));
  auto bridge = ControlBridge::start(std::move(*listener), dir.path(), "s");
  ASSERT_TRUE(bridge);
  // Only the peer check stands in the way now.
  fs::permissions(dir / "s.sock", fs::perms::all);
  // Serves as the trace of a detach: if the other user's "quit" were obeyed, this file would be
  // gone.
  dir.write("s.engine");

  // Filled in before the fork, because building the path allocates memory and the child must not
  // do that.
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, (dir / "s.sock").c_str(), sizeof(address.sun_path) - 1);
  pid_t child = ::fork();
  if (child == 0) {  // system calls only: other threads may hold locks
    // The group goes first, since a process that has given up root may no longer change it. Exit
    // status 2 means the user change failed and 3 that the connection did; 0 means no answer came
    // and 1 that one did.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) ::_exit(3);
    const char request[] = "{\"action\":\"quit\"}\n";
    (void)::send(fd, request, sizeof(request) - 1, MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    char reply[64];
    ::_exit(::recv(fd, reply, sizeof(reply), 0) <= 0 ? 0 : 1);  // end of stream or reset
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(fs::exists(dir / "s.engine"));  // no detach either
  // Turning away the other user must not stop the bridge: the next request, from the test's own
  // user, is answered as usual.
  EXPECT_EQ(ask(dir / "s.sock", "{}\n"), answer_control_line("{}", "s").reply);
}

TEST(Watchdog, EmptyInterpreterRefused) {
  testing::ScratchDir dir;
  // An interpreter of blanks only counts as empty and is refused with its own message. A path that
  // does not exist is reported by the spawn itself rather than by a child that dies later.
  auto child = spawn_dashboard_watchdog("  ", dir.path(), "s");
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error(), "cannot start dashboard watchdog because sys.executable is empty");
  auto missing = spawn_dashboard_watchdog("/nonexistent/python", dir.path(), "s");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "failed to start dashboard watchdog: No such file or directory");
}

TEST(Watchdog, ScriptWaitsForItsParentThenRemovesTheFiles) {
  testing::ScratchDir dir;
  // A session name with quotes and a directory with spaces reach it as data.
  fs::path odd = dir / "a b'\"";
  fs::create_directories(odd);
  const std::string session = "s'1";
  // Each stream is a temporary that closes at the end of its statement, so the files are complete
  // before the watchdog starts.
  for (auto kind : kSidecarKinds) std::ofstream(odd / (session + "." + std::string(kind))) << "x";
  std::ofstream(odd / (session + ".target")) << "kept";

  auto watching = spawn_dashboard_watchdog("/usr/bin/python3", odd, session);
  ASSERT_TRUE(watching) << watching.error();
  std::this_thread::sleep_for(600ms);
  EXPECT_TRUE(fs::exists(odd / (session + ".pid")));  // its parent, this test, lives
  // SIGKILL cannot be caught, so the script gets no chance to clean up and the files remain for
  // the second half of the test.
  watching->kill(SIGKILL);

  // Given a parent that is not its parent, it removes at once and ends.
  util::SpawnOptions options;
  // Runs the script directly, with the same three arguments after it: parent process id, directory
  // and session. The id 1 stands in for a parent that has gone.
  options.argv = {"/usr/bin/python3", "-c", std::string(kWatchdogScript), "1", odd.string(), session};
  options.stdin_mode = options.stdout_mode = util::Stdio::null;
  auto orphan = util::spawn(options);
  ASSERT_TRUE(orphan);
  auto ended = orphan->wait_for(10s);
  // The outer value is absent if waiting failed, the inner one if the ten seconds ran out with the
  // script still running.
  ASSERT_TRUE(ended && *ended);
  EXPECT_TRUE((*ended)->success()) << (*ended)->describe();
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(odd)) left.insert(entry.path().filename());
  EXPECT_EQ(left, std::set<std::string>{session + ".target"});
}

}  // namespace
}  // namespace corvane::binding::dashboard
