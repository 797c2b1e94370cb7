#include "cli/src/util/reaper.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "tests/support/scoped_env.hpp"
#include "tests/support/time_scale.hpp"

namespace corvane::util {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::ScratchDir;

bool alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return false;
  auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

using corvane::testing::eventually;

ChildProcess sleeper(std::optional<fs::path> tmpdir = std::nullopt) {
  SpawnOptions options;
  options.argv = {"sleep", "60"};
  if (tmpdir) options.env_overrides.emplace_back("TMPDIR", tmpdir->string());
  auto child = spawn(options);
  EXPECT_TRUE(child) << child.error().message();
  return std::move(*child);
}

// The folders of a guarded browser: its TMPDIR and a profile, with content.
struct Folders {
  ScratchDir scratch;
  fs::path tmpdir = scratch / "tmp";
  fs::path profile = scratch / "profile";
  Folders() {
    fs::create_directories(tmpdir / "org.chromium.Chromium.x");
    fs::create_directories(profile / "Default");
    std::ofstream(profile / "Default" / "Cookies") << "c";
  }
};

std::string link_of(const std::string& path) {
  std::error_code ec;
  return fs::read_symlink(path, ec).string();
}

TEST(Reaper, ProgramIsFound) { EXPECT_TRUE(reaper_program().has_value()); }

// The program as its owner sees it when the owner dies: the input ends.
TEST(Reaper, EndOfInputEndsTheGroupTheMarkedAndTheFolders) {
  Folders folders;
  ChildProcess group = sleeper();
  ChildProcess escaped = sleeper(folders.tmpdir);  // a group of its own, like a crash handler
  ChildProcess unrelated = sleeper();

  SpawnOptions options;
  options.argv = {reaper_program()->string(), folders.tmpdir.string(), folders.tmpdir.string(),
                  folders.profile.string()};
  options.stdin_mode = Stdio::pipe;
  auto guard = spawn(options);
  ASSERT_TRUE(guard) << guard.error().message();
  const std::string line = std::to_string(group.process_group()) + "\n";
  ASSERT_EQ(::write(guard->stdin_pipe().get(), line.data(), line.size()), ssize_t(line.size()));
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(alive(group.pid()));  // nothing happens while the owner is there
  guard->stdin_pipe().reset();

  auto status = guard->wait_for(10s);
  ASSERT_TRUE(status && *status);
  EXPECT_TRUE((*status)->success()) << (*status)->describe();
  EXPECT_FALSE(alive(group.pid()));
  EXPECT_FALSE(alive(escaped.pid()));
  EXPECT_TRUE(alive(unrelated.pid()));
  EXPECT_FALSE(fs::exists(folders.tmpdir));
  EXPECT_FALSE(fs::exists(folders.profile));
}

TEST(Reaper, DismissedGuardTouchesNothing) {
  Folders folders;
  ChildProcess group = sleeper();
  pid_t guard_pid = -1;
  {
    auto reaper = Reaper::start(folders.tmpdir, {folders.tmpdir, folders.profile});
    ASSERT_TRUE(reaper) << reaper.error();
    ASSERT_TRUE(reaper->guard_group(group.process_group()));
    guard_pid = reaper->pid();
    Reaper moved = std::move(*reaper);
    EXPECT_EQ(moved.pid(), guard_pid);
  }
  EXPECT_FALSE(alive(guard_pid));
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(alive(group.pid()));
  EXPECT_TRUE(fs::exists(folders.profile / "Default" / "Cookies"));
  EXPECT_TRUE(fs::exists(folders.tmpdir / "org.chromium.Chromium.x"));
}

TEST(Reaper, GuardThatDiedIsReportedNotFatal) {
  Folders folders;
  auto reaper = Reaper::start(folders.tmpdir, {});
  ASSERT_TRUE(reaper) << reaper.error();
  ::kill(reaper->pid(), SIGKILL);
  ASSERT_TRUE(eventually([&] { return !alive(reaper->pid()); }, 10s));
  // The pipe has no reader any more: an error, not a SIGPIPE.
  EXPECT_FALSE(reaper->guard_group(12345));
}

// A child made by fork() must not keep the guard waiting after its parent died.
TEST(Reaper, ForkedChildHoldsNoEndOfTheGuardsPipe) {
  Folders folders;
  auto reaper = Reaper::start(folders.tmpdir, {});
  ASSERT_TRUE(reaper) << reaper.error();
  const std::string pipe = link_of("/proc/" + std::to_string(reaper->pid()) + "/fd/0");
  ASSERT_TRUE(pipe.starts_with("pipe:")) << pipe;
  auto holders = [&pipe] {
    int n = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec))
      if (link_of(entry.path().string()) == pipe) ++n;
    return n;
  };
  ASSERT_EQ(holders(), 1);

  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(holders());
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(holders(), 1);
}

}  // namespace
}  // namespace corvane::util
