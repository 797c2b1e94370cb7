/*
 * Starts real child processes, mostly short shell scripts, and checks how they are spawned, read,
 * waited for and killed. Helpers build the options, start the child and collect its output; others
 * look in /proc to see whether a process is gone. A child leads its own process group, and several
 * tests rely on this to reach grandchildren by signalling the group. Waits and reads that could
 * hang are given deadlines, so a failure ends the test instead of blocking it.
 */
#include "cli/src/util/process.hpp"
#include "cli/src/util/process_table.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace corvane::util {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

ChildProcess start(SpawnOptions options) {
  auto child = spawn(options);
  if (!child) ADD_FAILURE() << child.error().message();
  return std::move(*child);
}

SpawnOptions sh(std::string script) {
  SpawnOptions o;
  o.argv = {"/bin/sh", "-c", std::move(script)};
  return o;
}

std::string output_of(SpawnOptions options) {
  options.stdout_mode = Stdio::pipe;
  auto child = start(std::move(options));
  // The pipe is read before the wait. A child that fills the pipe would block in its write, and
  // waiting first would then never return.
  auto out = read_all(child.stdout_pipe().get(), Clock::now() + 10s);
  EXPECT_TRUE(out && !out->timed_out);
  EXPECT_TRUE(child.wait());
  return out ? out->data : "";
}

// A process that is gone for good: no /proc entry, or only a zombie left
// to whoever adopted it.
bool gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string line;
  std::getline(stat, line);
  // The command name stands in parentheses and may itself contain spaces or a closing one, so the
  // last one is searched for. The state letter follows two characters later: in "7 (a) b) Z 1"
  // that is Z.
  auto close = line.rfind(')');
  return close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'Z';
}

// The first line the child writes to its stdout pipe (what came within 5 s).
std::string first_line(ChildProcess& child) {
  std::string line;
  // A read may return only part of a line, so pieces are collected until a newline, the end of the
  // stream or the deadline.
  for (auto deadline = Clock::now() + 5s; line.find('\n') == std::string::npos;) {
    auto readable = wait_readable(child.stdout_pipe().get(), deadline);
    if (!readable || !*readable) break;
    char buf[64];
    ssize_t n = read(child.stdout_pipe().get(), buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, n);
  }
  EXPECT_NE(line.find('\n'), std::string::npos) << line;
  return line;
}

bool becomes_gone(pid_t pid) {
  // Polls because a killed grandchild takes a moment to die and is reaped by another process, not
  // by this one.
  for (auto deadline = Clock::now() + 5s; Clock::now() < deadline; std::this_thread::sleep_for(5ms)) {
    if (gone(pid)) return true;
  }
  return false;
}

TEST(Process, ReportsHowTheChildEnded) {
  struct Case {
    const char* script;
    // One of the two is set and the other empty: a child either exits with a code or dies from a
    // signal.
    std::optional<int> code, signal;
    const char* described;
  } cases[] = {
      {"exit 0", 0, std::nullopt, "exit status: 0"},
      {"exit 3", 3, std::nullopt, "exit status: 3"},
      {"kill -KILL $$", std::nullopt, SIGKILL, "signal: 9 (SIGKILL)"},
      {"kill -TERM $$", std::nullopt, SIGTERM, "signal: 15 (SIGTERM)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    auto child = start(sh(c.script));
    auto status = child.wait();
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(status->code, c.code);
    EXPECT_EQ(status->signal, c.signal);
    EXPECT_EQ(status->describe(), c.described);
    EXPECT_EQ(child.exit_status()->code, c.code);  // remembered
  }
}

TEST(Process, SpawnFailureNamesTheProgramAndTheSystemError) {
  char dir[] = "/tmp/corvane-process-XXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  std::string not_executable = std::string(dir) + "/plain";
  // A newly created file has no execute permission, so starting it fails with EACCES although it
  // exists.
  std::ofstream(not_executable) << "#!/bin/sh\n";
  struct Case {
    std::string program;
    const char* message;
  } cases[] = {
      {"/nonexistent/corvane-no-such", "Failed to start \"/nonexistent/corvane-no-such\": No such file or directory"},
      {"corvane-no-such-program", "Failed to start \"corvane-no-such-program\": No such file or directory"},
      {not_executable, nullptr},
  };
  for (const auto& c : cases) {
    SpawnOptions o;
    o.argv = {c.program};
    auto child = spawn(o);
    ASSERT_FALSE(child) << c.program;
    // The last path contains a random directory name, so its row checks the error number and the
    // reason instead of the full text.
    if (c.message) {
      EXPECT_EQ(child.error().message(), c.message);
    } else {
      EXPECT_EQ(child.error().error, EACCES);
      EXPECT_EQ(child.error().reason(), "Permission denied");
    }
  }
  std::remove(not_executable.c_str());
  rmdir(dir);
}

TEST(Process, HangingChildIsKilledAfterWaitFor) {
  SpawnOptions o;
  o.argv = {"sleep", "30"};
  auto child = start(o);
  auto started = Clock::now();
  auto status = child.wait_for(50ms);
  ASSERT_TRUE(status);
  // The call succeeded but holds no status, which means that the child is still running.
  EXPECT_FALSE(status->has_value());
  EXPECT_GE(Clock::now() - started, 50ms);
  child.kill_group(SIGTERM);
  auto ended = child.wait_for(5s);
  ASSERT_TRUE(ended && *ended);
  EXPECT_EQ((*ended)->signal, SIGTERM);
}

TEST(Process, ChildLeadsItsOwnGroupAndDroppingItEndsTheGrandchildren) {
  for (bool own_session : {false, true}) {
    SCOPED_TRACE(own_session ? "own session" : "our session");
    // The shell prints the process id of the background sleep and then waits, so the leader is
    // alive while the groups are compared.
    auto o = sh("sleep 30 & echo $!; wait");
    o.stdout_mode = Stdio::pipe;
    o.own_session = own_session;
    pid_t pid, grandchild;
    {
      // The child lives only inside this block. Leaving it drops the handle, which must kill the
      // group and reap the leader; the ids are declared outside so they can be checked afterwards.
      auto child = start(o);
      pid = child.pid();
      EXPECT_EQ(getpgid(pid), pid);
      EXPECT_NE(getpgid(pid), getpgrp());
      EXPECT_EQ(getsid(pid), own_session ? pid : getsid(0));
      grandchild = std::stoi(first_line(child));
      EXPECT_EQ(getpgid(grandchild), pid);
      EXPECT_EQ(getsid(grandchild), getsid(pid));
    }
    EXPECT_TRUE(gone(pid));  // reaped: no zombie left
    EXPECT_TRUE(becomes_gone(grandchild));
  }
}

TEST(Process, GroupKillStillReachesTheGroupAfterTheLeaderExited) {
  auto o = sh("sleep 30 & echo $!");  // the leader exits at once
  auto child = start([&] { o.stdout_mode = Stdio::pipe; return o; }());
  // The leader is gone, but the sleeper inherited the write end, so the stream does not end and
  // the read returns at its deadline with the id it has.
  auto out = read_all(child.stdout_pipe().get(), Clock::now() + 100ms);  // the sleeper keeps the pipe
  ASSERT_TRUE(out);
  pid_t grandchild = std::stoi(out->data);
  auto status = child.wait();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->success());
  EXPECT_FALSE(gone(grandchild));
  // The group outlives its leader as long as a member remains, so signalling it still finds the
  // sleeper.
  child.kill_group(SIGKILL);
  EXPECT_TRUE(becomes_gone(grandchild));
}

TEST(Process, KillAndWaitGroupLeavesNoLiveMember) {
  // Members several forks deep; the leader keeps them waiting on it.
  auto o = sh("(sleep 30 & sleep 30 & wait) & (sleep 30 & wait) & echo ready; wait");
  o.stdout_mode = Stdio::pipe;
  auto child = start(o);
  // Waiting for this line makes sure the script has launched its background jobs before the group
  // is killed.
  EXPECT_EQ(first_line(child), "ready\n");
  EXPECT_TRUE(group_has_live_process(child.process_group()));
  EXPECT_TRUE(child.kill_and_wait_group(5s));
  // Only the unreaped leader is left, a zombie that holds the group id.
  EXPECT_TRUE(child.exit_status().has_value());
  EXPECT_TRUE(gone(child.pid()));
  EXPECT_FALSE(group_has_live_process(child.process_group()));
  // Signal 0 delivers nothing and only asks whether the group exists.
  EXPECT_EQ(::kill(-child.process_group(), 0), 0);
}

TEST(Process, ChildSeesNoneOfTheParentsOtherDescriptors) {
  // F_DUPFD picks the first free number from 40 up and leaves the copy inheritable, so it would
  // reach the child unless spawning closes it. The high number stays clear of descriptors the
  // shell opens itself.
  int leaked = fcntl(open("/dev/null", O_RDONLY), F_DUPFD, 40);  // not close-on-exec
  ASSERT_GE(leaked, 40);
  auto script = "test -e /proc/self/fd/" + std::to_string(leaked) + " && echo open || echo closed";
  EXPECT_EQ(output_of(sh(script)), "closed\n");
  close(leaked);
}

TEST(Process, SignalsStartAtTheirDefaultsWithAnEmptyMask) {
  struct sigaction ignore {}, previous {};
  ignore.sa_handler = SIG_IGN;
  // Ignored and blocked signals both survive exec, so the parent sets up one of each to see
  // whether spawning resets them.
  sigaction(SIGPIPE, &ignore, &previous);
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &block, &old);
  SpawnOptions o;
  // grep is started directly, since a shell in between could change the signal state that is being
  // measured.
  o.argv = {"grep", "-E", "^Sig(Ign|Blk)", "/proc/self/status"};
  std::string status = output_of(o);
  // The parent's own state is restored before the first assertion, which could otherwise return
  // early and leave it changed.
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  sigaction(SIGPIPE, &previous, nullptr);
  // Only the C library's own real-time signals (32 and 33) may stay ignored.
  unsigned long long blocked = 0, ignored = 0;
  ASSERT_EQ(std::sscanf(status.c_str(), "SigBlk:\t%llx\nSigIgn:\t%llx", &blocked, &ignored), 2) << status;
  EXPECT_EQ(blocked, 0u);
  // Signal n is bit n - 1 in these masks, so SIGPIPE, number 13, would show as 0x1000. The
  // constant covers signals 1 to 31.
  EXPECT_EQ(ignored & 0x7fffffffULL, 0u) << status;
}

TEST(Process, EnvironmentOverridesAndFullEnvironment) {
  setenv("CORVANE_PROCESS_TEST_KEEP", "kept", 1);
  setenv("CORVANE_PROCESS_TEST_DROP", "dropped", 1);
  auto o = sh("echo \"$CORVANE_PROCESS_TEST_KEEP|${CORVANE_PROCESS_TEST_DROP-unset}|$CORVANE_PROCESS_TEST_NEW\"");
  // An override without a value removes the variable. The script's ${...-unset} prints "unset"
  // only for a missing variable, so an empty one would be noticed.
  o.env_overrides = {{"CORVANE_PROCESS_TEST_DROP", std::nullopt}, {"CORVANE_PROCESS_TEST_NEW", "new"}};
  EXPECT_EQ(output_of(o), "kept|unset|new\n");

  SpawnOptions full;
  full.argv = {"/usr/bin/env"};
  // A full environment replaces the inherited one, and the overrides are applied on top: B=2
  // becomes B=3 and nothing else appears.
  full.environment = std::vector<std::string>{"A=1", "B=2"};
  full.env_overrides = {{"B", "3"}};
  EXPECT_EQ(output_of(full), "A=1\nB=3\n");
  unsetenv("CORVANE_PROCESS_TEST_KEEP");
  unsetenv("CORVANE_PROCESS_TEST_DROP");
}

TEST(Process, WorkingDirectoryAndStandardStreams) {
  auto o = sh("pwd; cat; echo err >&2");
  o.cwd = "/tmp";
  o.stdin_mode = Stdio::pipe;
  o.stdout_mode = Stdio::pipe;
  o.stderr_mode = Stdio::null;
  auto child = start(o);
  {
    // Ownership of the write end moves into this block. If the handle kept it open, cat would wait
    // for more input and the read below would run into its deadline.
    UniqueFd in = child.take_stdin();
    ASSERT_EQ(write(in.get(), "typed\n", 6), 6);
  }  // closing stdin ends cat
  auto out = read_all(child.stdout_pipe().get(), Clock::now() + 10s);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->data, "/tmp\ntyped\n");
  EXPECT_TRUE(child.wait()->success());
}

TEST(Process, ReadAllStopsAtTheDeadline) {
  // exec turns the shell into the sleeper, which keeps the pipe open after the one line. What
  // arrived before the deadline must be returned along with the timeout mark.
  auto o = sh("echo partial; exec sleep 30");
  o.stdout_mode = Stdio::pipe;
  auto child = start(o);
  auto started = Clock::now();
  auto out = read_all(child.stdout_pipe().get(), started + 100ms);
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->timed_out);
  EXPECT_EQ(out->data, "partial\n");
  EXPECT_LT(Clock::now() - started, 5s);
}

TEST(Process, FindInPathLooksUpExecutables) {
  auto found = find_in_path("sh");
  ASSERT_TRUE(found);
  EXPECT_EQ(access(found->c_str(), X_OK), 0);
  EXPECT_TRUE(found->ends_with("/sh"));
  EXPECT_EQ(find_in_path("corvane-no-such-program"), std::nullopt);
  // A name with a slash is not searched for but returned as it is, provided that it can be
  // executed.
  EXPECT_EQ(find_in_path("/bin/sh"), "/bin/sh");
  char plain[] = "/tmp/corvane-plain-XXXXXX";
  close(mkstemp(plain));  // mode 0600: not executable
  EXPECT_EQ(find_in_path(plain), std::nullopt);
  std::remove(plain);
  EXPECT_EQ(find_in_path(""), std::nullopt);
}

}  // namespace
}  // namespace corvane::util
