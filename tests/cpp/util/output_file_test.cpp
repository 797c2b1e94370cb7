/*
 * Writes files through the output helpers in a fresh temporary directory and checks contents,
 * permissions and the treatment of symbolic links. The fixture creates the directory before a test
 * and removes it with everything inside afterwards. Private output must create its own directory
 * levels and refuse linked ones, while a path given directly is simply written.
 */
#include "cli/src/util/output_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace corvane::util {
namespace {

namespace fs = std::filesystem;

class OutputFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "corvane-output-XXXXXX").string();
    // mkdtemp fills in the X characters within the string itself, so root is taken from it only
    // afterwards and only if the call succeeded.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root = pattern;
  }
  void TearDown() override { fs::remove_all(root); }

  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  static unsigned mode(const fs::path& path) {
    struct stat st {};
    // lstat reports on a link itself and not on its target, so a link in place of the file would
    // show up in the mode.
    EXPECT_EQ(::lstat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
  }

  fs::path root;
};

TEST_F(OutputFile, CreatesPrivateLevelsAndReplacesAnEarlierOutput) {
  const OutputDir dir{root / ".corvane", fs::path("tmp") / "pdfs"};
  ASSERT_TRUE(write_private_output(dir, "page-1.pdf", "first"));
  ASSERT_TRUE(write_private_output(dir, "page-1.pdf", "second"));
  EXPECT_EQ(read(dir.path() / "page-1.pdf"), "second");
  EXPECT_EQ(mode(dir.path() / "page-1.pdf"), 0600u);
  for (const fs::path& level : {root / ".corvane", root / ".corvane" / "tmp", dir.path()})
    EXPECT_EQ(mode(level), 0700u) << level;
}

TEST_F(OutputFile, RefusesALinkedLevelAndALinkedFile) {
  fs::create_directories(root / "elsewhere");
  fs::create_directories(root / "top");
  fs::create_directory_symlink(root / "elsewhere", root / "top" / "pdfs");
  auto refused = write_private_output({root / "top", "pdfs"}, "page-1.pdf", "x");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), (root / "top" / "pdfs").string() + " is a symbolic link");
  // Shows that the refusal came before anything was written through the link.
  EXPECT_TRUE(fs::is_empty(root / "elsewhere"));

  // A link where the file goes is removed, never followed.
  fs::create_directories(root / "top" / "traces");
  std::ofstream(root / "victim") << "keep";
  fs::create_symlink(root / "victim", root / "top" / "traces" / "trace-1.json");
  ASSERT_TRUE(write_private_output({root / "top", "traces"}, "trace-1.json", "new"));
  EXPECT_EQ(read(root / "victim"), "keep");
  EXPECT_EQ(read(root / "top" / "traces" / "trace-1.json"), "new");
}

TEST_F(OutputFile, GivenPathIsWrittenAsGiven) {
  // The earlier content is longer, so a write without truncation would leave its tail behind.
  std::ofstream(root / "out.pdf") << "a much longer earlier content";
  ASSERT_TRUE(write_file(root / "out.pdf", "short"));
  EXPECT_EQ(read(root / "out.pdf"), "short");
  // Missing parent directories are not created for a given path.
  auto missing = write_file(root / "absent" / "out.pdf", "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
}

}  // namespace
}  // namespace corvane::util
