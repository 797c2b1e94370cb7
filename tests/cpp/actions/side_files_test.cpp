// The engine, provider and extensions side files.

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "cli/src/native/actions/launch/side_files.hpp"
#include "tests/support/scoped_env.hpp"

namespace corvane::actions {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class SideFiles : public ::testing::Test {
 protected:
  testing::ScratchDir dir;
  fs::path sock = dir.path() / "sock";
  void SetUp() override {
    vars.set("CORVANE_SOCKET_DIR", sock.string()).set("CORVANE_NAMESPACE", "Team A");
  }
  fs::path file(const char* kind) { return sock / "namespaces" / "team-a" / "run" / (std::string("s1.") + kind); }
  testing::ScopedEnv vars;
};

TEST_F(SideFiles, EngineAndProviderFilesHoldTheBareTextPrivately) {
  EXPECT_EQ(*engine_file_path("s1"), file("engine"));
  write_engine_file("s1", "chrome");
  write_provider_file("s1", "browserbase");
  EXPECT_EQ(file_text(file("engine")), "chrome");
  EXPECT_EQ(file_text(file("provider")), "browserbase");
  struct stat info {};
  ASSERT_EQ(::stat(file("engine").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600);

  write_engine_file("s1", "lightpanda");
  EXPECT_EQ(file_text(file("engine")), "lightpanda");
  remove_engine_file("s1");
  remove_provider_file("s1");
  remove_provider_file("s1");  // already gone: ignored
  EXPECT_FALSE(fs::exists(file("engine")));
  EXPECT_FALSE(fs::exists(file("provider")));
}

TEST_F(SideFiles, ExtensionsFromEnvironmentAndFromPaths) {
  struct Case {
    std::optional<std::string> env;
    std::optional<std::vector<std::string>> paths;
    std::optional<std::string> written;  // none: no file
  };
  const Case cases[] = {
      {"  /ext/a , /ext/b  ", std::nullopt, "/ext/a , /ext/b"},
      {"   ", std::nullopt, std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
      {"/ignored", std::vector<std::string>{" /ext/a ", " /ext/b"}, "/ext/a,/ext/b"},
      {"/ignored", std::vector<std::string>{" ", ""}, std::nullopt},
  };
  for (const auto& c : cases) {
    write_engine_file("s1", "chrome");  // the directory exists either way
    fs::remove(file("extensions"));
    std::ofstream(file("extensions")) << "stale";
    testing::ScopedEnv ext("CORVANE_EXTENSIONS", c.env);
    write_extensions_file_from_paths("s1", c.paths);
    EXPECT_EQ(file_text(file("extensions")), c.written) << c.env.value_or("<unset>");
  }
}

TEST_F(SideFiles, UnwritableDirectoryIsIgnored) {
  vars.set("CORVANE_SOCKET_DIR", (dir.path() / "file-not-dir" / "x").string());
  dir.write("file-not-dir", "");
  write_engine_file("s1", "chrome");
  write_extensions_file_from_paths("s1", std::vector<std::string>{"/ext/a"});
  EXPECT_FALSE(engine_file_path("s1") && fs::exists(*engine_file_path("s1")));
}

}  // namespace
}  // namespace corvane::actions
