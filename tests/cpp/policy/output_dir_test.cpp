#include "cli/src/connection/output_dir.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "tests/support/scoped_env.hpp"

namespace corvane::connection {
namespace {

namespace fs = std::filesystem;
using corvane::testing::ScopedEnv;
using corvane::testing::ScratchDir;

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(OutputDir, PrivateLevelsUnderHome) {
  ScratchDir home;
  ScopedEnv env("HOME", home.path().string());
  auto dir = ensure_output_dir("screenshots");
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(*dir, home / ".corvane/tmp/screenshots");
  for (const char* level : {".corvane", ".corvane/tmp", ".corvane/tmp/screenshots"})
    EXPECT_EQ(mode_of(home / level), 0700u) << level;
  EXPECT_TRUE(ensure_output_dir("screenshots"));  // again: the same checks pass
}

TEST(OutputDir, RefusesLinksAndSharedDirectories) {
  ScratchDir base;
  fs::create_directory(base / "elsewhere");
  fs::create_directory_symlink(base / "elsewhere", base / "linked");
  fs::create_directory(base / "open");
  ::chmod((base / "open").c_str(), 0777);
  base.write("file");
  const struct {
    const char* base;
    std::string message;
  } cases[] = {
      {"linked", "is a symbolic link"},
      {"open", fmt::format("can be written by other users (mode 777); run chmod 700 {}", (base / "open").string())},
      {"file", "is not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    auto dir = ensure_private_dirs(base / c.base, {"shots"});
    ASSERT_FALSE(dir);
    EXPECT_NE(dir.error().find(c.message), std::string::npos) << dir.error();
    EXPECT_FALSE(fs::exists(base / c.base / "shots"));
  }
}

TEST(OutputDir, NewFilesNeverReplaceOrFollow) {
  ScratchDir dir;
  auto first = write_new_file(dir.path(), "shot-1", "png", "one");
  auto second = write_new_file(dir.path(), "shot-1", "png", "two");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, dir / "shot-1.png");
  EXPECT_EQ(*second, dir / "shot-1-2.png");
  EXPECT_EQ(read(*first), "one");
  EXPECT_EQ(read(*second), "two");

  // A link planted under the next name is passed over, its target untouched.
  dir.write("target", "keep");
  fs::create_symlink(dir / "target", dir / "shot-1-3.png");
  auto third = write_new_file(dir.path(), "shot-1", "png", "three");
  ASSERT_TRUE(third) << third.error();
  EXPECT_EQ(*third, dir / "shot-1-4.png");
  EXPECT_EQ(read(dir / "target"), "keep");

  EXPECT_EQ(mode_of(*first), 0600u);

  auto missing = write_new_file(dir / "absent", "x", "png", "");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
}

// Levels made for the browsers (`~/.corvane/browsers`) are private whatever
// the umask: the output directories below `~/.corvane` refuse a shared one.
TEST(OutputDir, MadeLevelsArePrivateUnderAnOpenUmask) {
  ScratchDir home;
  ::mkdir((home / "kept").c_str(), 0755);
  const mode_t umask_before = ::umask(002);
  auto made = make_private_levels(home / "kept" / ".corvane" / "browsers");
  auto again = make_private_levels(home / "kept" / ".corvane" / "browsers");
  ::umask(umask_before);
  ASSERT_TRUE(made) << made.error();
  EXPECT_TRUE(again);
  EXPECT_EQ(mode_of(home / "kept"), 0755u);  // an existing level stays as it is
  EXPECT_EQ(mode_of(home / "kept/.corvane"), 0700u);
  EXPECT_EQ(mode_of(home / "kept/.corvane/browsers"), 0700u);
  EXPECT_TRUE(ensure_private_dirs(home / "kept" / ".corvane", {"tmp", "screenshots"}));

  home.write("plain");
  auto blocked = make_private_levels(home / "plain" / "below");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), fmt::format("{}: Not a directory", (home / "plain" / "below").string()));
}

// write_file in a thread, bounded: a writer stuck in its open is let go by a
// reader of the FIFO, so the test ends either way.
Result<void> write_bounded(const fs::path& path, std::string_view bytes) {
  std::promise<Result<void>> promise;
  auto future = promise.get_future();
  std::thread writer([&] { promise.set_value(write_file(path, bytes)); });
  const bool in_time = future.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  int reader = -1;
  if (!in_time) reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
  writer.join();
  if (reader >= 0) ::close(reader);
  if (!in_time) return fail("blocked in the open");
  return future.get();
}

TEST(OutputDir, AGivenPathMustBeARegularFile) {
  ScratchDir dir;
  ASSERT_EQ(::mkfifo((dir / "lonely.fifo").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((dir / "read.fifo").c_str(), 0600), 0);
  const int reader = ::open((dir / "read.fifo").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  fs::create_directory(dir / "folder");
  const struct {
    const char* name;
    fs::path path;
    std::string error;
  } cases[] = {
      {"FIFO without a reader", dir / "lonely.fifo", "not a regular file"},
      {"FIFO with a reader", dir / "read.fifo", "not a regular file"},
      {"device", "/dev/null", "not a regular file"},
      {"folder", dir / "folder", "Is a directory"},
      {"NUL byte", fs::path(std::string((dir / "cut").string()) + std::string("\0.png", 5)), "path holds a NUL byte"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto wrote = write_bounded(c.path, "bytes");
    ASSERT_FALSE(wrote);
    EXPECT_EQ(wrote.error(), c.error);
  }
  char buffer[8];
  EXPECT_LT(::read(reader, buffer, sizeof buffer), 1);  // nothing went into the FIFO
  ::close(reader);
  EXPECT_FALSE(fs::exists(dir / "cut"));

  auto nul_dir = write_new_file(fs::path(std::string((dir / "cut").string()) + std::string("\0d", 2)), "x", "png", "");
  ASSERT_FALSE(nul_dir);
  EXPECT_EQ(nul_dir.error(), "path holds a NUL byte");
  EXPECT_EQ(ensure_private_dirs(fs::path(std::string("a\0b", 3)), {}).error(), "path holds a NUL byte");
}

TEST(OutputDir, AGivenPathIsWrittenAsGiven) {
  ScratchDir dir;
  dir.write("out.pdf", "a much longer earlier content");
  ASSERT_TRUE(write_file(dir / "out.pdf", "short"));
  EXPECT_EQ(read(dir / "out.pdf"), "short");
  auto missing = write_file(dir / "absent" / "out.pdf", "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
}

}  // namespace
}  // namespace corvane::connection
