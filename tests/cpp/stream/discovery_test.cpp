// Session discovery over a scratch socket directory, and the stream file and
// pid file the stream commands write there.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "cli/src/native/stream/discovery.hpp"
#include "cli/src/native/stream/stream_file.hpp"
#include "cli/src/util/process.hpp"
#include "tests/support/scoped_env.hpp"

namespace corvane::stream {
namespace {

namespace fs = std::filesystem;
using json::Json;
using testing::ScopedEnv;
using testing::ScratchDir;

// Runs session discovery and the stream and pid file helpers against a scratch directory, which
// SetUp names as the socket directory before each fixture test. The tests write side files such as
// a.stream and a.pid, call the code, then compare the returned JSON or the files left on disk.
// Whether a session is listed depends on its pid file, so a live owner can be given this process's
// own pid and a dead one the pid of a child already reaped. The PidFiles test needs no directory
// and checks the pid parser alone.
class DiscoveryTest : public ::testing::Test {
 protected:
  void SetUp() override { env.set("CORVANE_SOCKET_DIR", dir.path().string()).unset("CORVANE_NAMESPACE"); }
  Json sessions() { return Json::parse(discover_sessions()); }
  bool exists(const std::string& name) const { return fs::exists(dir / name); }
  std::string self() const { return std::to_string(::getpid()); }

  ScratchDir dir;
  ScopedEnv env;
};

TEST_F(DiscoveryTest, LiveSessionsWithTheirSideFiles) {
  // Blanks around the number, a leading plus and a trailing newline are all tolerated: " 8123 "
  // reads as 8123 and "+9000" as 9000.
  dir.write("a.stream", " 8123 ");
  dir.write("a.pid", self() + "\n");
  dir.write("b.stream", "+9000");
  dir.write("b.pid", self());
  dir.write("b.engine", "lightpanda\n");
  dir.write("b.provider", " kernel ");
  dir.write("ext1/manifest.json", R"({"name":"One","version":"1.2","description":"d"})");
  dir.write("ext2/manifest.json", R"({"description":5})");
  dir.write("ext3/manifest.json", "[1]");
  // Empty entries, the trailing comma and the directory that does not exist are dropped, so three
  // extensions remain in list order. ext2 has no name and ext3 holds an array instead of an
  // object; both still appear, as "Unknown" with an empty version.
  dir.write("b.extensions", fmt::format("{}, {} ,,{},{},", (dir / "ext1").string(), (dir / "missing").string(),
                                        (dir / "ext2").string(), (dir / "ext3").string()));
  Json found = sessions();
  ASSERT_EQ(found.size(), 2u) << found;
  // The order of the sessions is not part of the contract, so each is picked by name.
  const Json& a = found[0]["session"] == "a" ? found[0] : found[1];
  const Json& b = found[0]["session"] == "b" ? found[0] : found[1];
  EXPECT_EQ(json::dump(a), R"({"engine":"chrome","port":8123,"session":"a"})");
  EXPECT_EQ(json::dump(b["extensions"]),
            fmt::format(R"([{{"description":"d","name":"One","path":"{}","version":"1.2"}},)"
                        R"({{"name":"Unknown","path":"{}","version":""}},{{"name":"Unknown","path":"{}","version":""}}])",
                        (dir / "ext1").string(), (dir / "ext2").string(), (dir / "ext3").string()));
  EXPECT_EQ(b["engine"], "lightpanda");
  EXPECT_EQ(b["provider"], "kernel");
  EXPECT_EQ(b["port"], 9000);
}

TEST_F(DiscoveryTest, BadPortsAreSkippedAndKept) {
  // The owner is alive in every round, which leaves the port text as the only reason to skip the
  // session. Unlike a dead owner, a bad port must not cost the file.
  for (const std::string port : {"70000", "-1", "", "80x", "+"}) {
    dir.write("s.stream", port);
    dir.write("s.pid", self());
    EXPECT_EQ(discover_sessions(), "[]") << port;
    EXPECT_TRUE(exists("s.stream")) << port;
  }
}

TEST_F(DiscoveryTest, StreamFilesOfDeadOrUnnamedOwnersAreDeleted) {
  // A process that has ended.
  int ended = 0;
  {
    util::SpawnOptions options;
    options.argv = {"/bin/true"};
    auto child = util::spawn(options);
    ASSERT_TRUE(child);
    // Copied out because the handle, and with it the child's entry, is gone after this block.
    ended = child->pid();
    (void)child->wait();
  }  // reaped with its handle: the pid names no process

  struct Case {
    std::string name;
    std::optional<std::string> pid;
  };
  const Case cases[] = {
      {"no-pid", std::nullopt},
      {"ended", std::to_string(ended)},
      {"zero", "0"},                // would probe our own process group
      {"wraps", "4294967295"},      // -1: every process
      {"negative", "2147483648"},   // beyond pid_t
      {"garbage", "12ab"},
  };
  for (const Case& c : cases) {
    dir.write(c.name + ".stream", "8000");
    if (c.pid) dir.write(c.name + ".pid", *c.pid);
  }
  EXPECT_EQ(discover_sessions(), "[]");
  for (const Case& c : cases) {
    EXPECT_FALSE(exists(c.name + ".stream")) << c.name;
    if (c.pid) {
      EXPECT_TRUE(exists(c.name + ".pid")) << "the other side files stay: " << c.name;
    }
  }
  // The second pass meets pid files whose stream files are gone and must still list nothing.
  EXPECT_EQ(discover_sessions(), "[]");
}

TEST_F(DiscoveryTest, OnlyStreamFilesCount) {
  dir.write("x.streams", "8000");
  dir.write("stream", "8000");
  // The part before the suffix may be empty: this file gives a session named "" whose pid file is
  // ".pid".
  dir.write(".stream", "8001");
  dir.write(".pid", self());
  EXPECT_EQ(discover_sessions(), R"([{"engine":"chrome","port":8001,"session":""}])");
  env.set("CORVANE_SOCKET_DIR", (dir / "missing").string());
  EXPECT_EQ(discover_sessions(), "[]");
}

TEST(PidFiles, ProcessIds) {
  struct Case {
    std::string text;
    std::optional<int> pid;
  };
  // 2147483647 is the largest 32-bit signed value, so one more is refused instead of wrapping to a
  // negative pid.
  const Case cases[] = {{"1", 1},          {" 42\n", 42},      {"+7", 7},        {"2147483647", 2147483647},
                        {"0", std::nullopt}, {"2147483648", std::nullopt}, {"-1", std::nullopt}, {"", std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(parse_pid(c.text), c.pid) << c.text;
}

TEST_F(DiscoveryTest, TheStreamFileAndThePidFile) {
  ASSERT_TRUE(write_stream_file("s1", 8123));
  EXPECT_EQ(testing::read_file(dir / "s1.stream"), "8123");
  struct stat status {};
  ASSERT_EQ(::stat((dir / "s1.stream").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  // The shorter text must replace the old one entirely; overwriting in place without truncating
  // would leave "9123".
  ASSERT_TRUE(write_stream_file("s1", 9));
  EXPECT_EQ(testing::read_file(dir / "s1.stream"), "9");

  auto wrote = write_pid_file_if_missing("s1");
  // The outer result tells whether the call succeeded, the inner bool whether it wrote the file.
  ASSERT_TRUE(wrote && *wrote);
  EXPECT_EQ(testing::read_file(dir / "s1.pid"), self());
  EXPECT_EQ(discover_sessions(), R"([{"engine":"chrome","port":9,"session":"s1"}])");
  dir.write("s2.pid", "1");
  wrote = write_pid_file_if_missing("s2");
  ASSERT_TRUE(wrote);
  EXPECT_FALSE(*wrote) << "an owner's pid file stays";
  EXPECT_EQ(testing::read_file(dir / "s2.pid"), "1");
  // One that names no live process counts as none.
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  // A failed fork returns -1, which waitpid would take as any child. The wait itself matters
  // because an unreaped child still holds its pid and would look alive.
  ASSERT_GT(gone, 0);
  ::waitpid(gone, nullptr, 0);
  for (const std::string& stale : {std::to_string(gone), std::string("not a pid")}) {
    dir.write("s4.pid", stale);
    wrote = write_pid_file_if_missing("s4");
    ASSERT_TRUE(wrote && *wrote) << stale;
    EXPECT_EQ(testing::read_file(dir / "s4.pid"), self()) << stale;
  }

  ASSERT_TRUE(remove_stream_file("s1"));
  EXPECT_TRUE(remove_stream_file("s1")) << "a missing file counts as removed";
  // A directory with something in it cannot be removed as a file, which forces the error path
  // whatever the user's privileges.
  fs::create_directory(dir / "s3.stream");
  dir.write("s3.stream/x");
  auto removed = remove_stream_file("s3");
  ASSERT_FALSE(removed);
  EXPECT_TRUE(removed.error().starts_with(fmt::format("Failed to remove stream metadata '{}': ",
                                                      (dir / "s3.stream").string())))
      << removed.error();

  // A socket directory that cannot be made.
  dir.write("file", "x");
  // The parent component is a regular file, so creating the directory below it fails even for
  // root.
  env.set("CORVANE_SOCKET_DIR", (dir / "file" / "run").string());
  auto written = write_stream_file("s1", 1);
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().starts_with(fmt::format("Failed to write stream metadata '{}': ",
                                                      (dir / "file" / "run" / "s1.stream").string())))
      << written.error();
}

}  // namespace
}  // namespace corvane::stream
