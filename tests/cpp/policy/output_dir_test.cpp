#include "cli/src/connection/output_dir.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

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
      {"open", "can be written by other users"},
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
