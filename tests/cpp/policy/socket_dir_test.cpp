#include "cli/src/connection/socket_dir.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/scoped_env.hpp"

namespace corvane::connection {
namespace {

namespace fs = std::filesystem;
using corvane::testing::ScopedEnv;
using corvane::testing::ScratchDir;

TEST(SocketBase, FirstUsableSourceWins) {
  const fs::path tmp = "/var/tmp-x";
  struct Case {
    std::optional<std::string> socket_dir, xdg;
    std::optional<fs::path> home;
    fs::path expected;
    bool shared;
  } cases[] = {
      {"/s", "/x", "/h", "/s", false},
      {"", "/x", "/h", "/x/corvane", false},
      {std::nullopt, "", "/h", "/h/.corvane", false},
      {std::nullopt, std::nullopt, "/h", "/h/.corvane", false},
      {std::nullopt, std::nullopt, std::nullopt, "/var/tmp-x/corvane", true},
      {"", "", fs::path(), "/var/tmp-x/corvane", true},
  };
  for (const auto& c : cases) {
    SocketBase base = choose_socket_base(c.socket_dir, c.xdg, c.home, tmp);
    EXPECT_EQ(base.path, c.expected);
    EXPECT_EQ(base.in_shared_temp, c.shared) << c.expected;
  }
}

class SocketDirEnv : public ::testing::Test {
 protected:
  void SetUp() override { env.unset("CORVANE_SOCKET_DIR").unset("XDG_RUNTIME_DIR").unset("CORVANE_NAMESPACE"); }
  ScopedEnv env;
  ScratchDir dir;
};

TEST_F(SocketDirEnv, ResolvesFromTheEnvironment) {
  env.set("XDG_RUNTIME_DIR", dir.path().string());
  env.set("CORVANE_SOCKET_DIR", "");
  EXPECT_EQ(get_socket_dir(), dir.path() / "corvane");
  EXPECT_EQ(get_socket_dir_for_namespace("Team A"), dir.path() / "corvane" / "namespaces" / "team-a" / "run");
  EXPECT_EQ(get_socket_dir_for_namespace("__"), dir.path() / "corvane");
  EXPECT_EQ(get_socket_dir_for_namespace("!!!"), dir.path() / "corvane");
  EXPECT_EQ(get_socket_dir_for_namespace(""), dir.path() / "corvane");

  env.set("CORVANE_NAMESPACE", "--Ops__Team--");
  EXPECT_EQ(get_socket_dir(), dir.path() / "corvane" / "namespaces" / "ops_team" / "run");
  env.set("CORVANE_NAMESPACE", "caf\xe9");  // not UTF-8: no namespace
  EXPECT_EQ(get_socket_dir(), dir.path() / "corvane");

  env.set("CORVANE_SOCKET_DIR", (dir.path() / "own").string());
  EXPECT_EQ(get_socket_dir_for_namespace(std::nullopt), dir.path() / "own");
}

TEST_F(SocketDirEnv, HomeFallback) {
  env.set("HOME", dir.path().string());
  EXPECT_EQ(get_socket_dir(), dir.path() / ".corvane");
  EXPECT_FALSE(socket_base().in_shared_temp);
}

TEST_F(SocketDirEnv, EnsureCreatesPrivateDirectories) {
  env.set("CORVANE_SOCKET_DIR", (dir.path() / "deep" / "sock").string());
  auto made = ensure_socket_dir_for_namespace("Team A");
  ASSERT_TRUE(made.has_value()) << made.error();
  EXPECT_EQ(*made, dir.path() / "deep" / "sock" / "namespaces" / "team-a" / "run");
  for (fs::path p : {dir.path() / "deep" / "sock", dir.path() / "deep" / "sock" / "namespaces", *made}) {
    struct stat st {};
    ASSERT_EQ(::lstat(p.c_str(), &st), 0) << p;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << p;
    EXPECT_EQ(st.st_mode & 077, 0u) << p;
  }
  // Existing directories are accepted as they are.
  EXPECT_TRUE(ensure_socket_dir_for_namespace("Team A").has_value());
}

TEST_F(SocketDirEnv, EnsureRefusesLinksBelowTheBase) {
  env.set("CORVANE_SOCKET_DIR", (dir.path() / "sock").string());
  fs::create_directories(dir.path() / "sock");
  fs::create_directories(dir.path() / "elsewhere");
  fs::create_directory_symlink(dir.path() / "elsewhere", dir.path() / "sock" / "namespaces");
  auto made = ensure_socket_dir_for_namespace("ops");
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error(), "Socket directory " + (dir.path() / "sock" / "namespaces").string() + " is a symbolic link");
  EXPECT_FALSE(fs::exists(dir.path() / "elsewhere" / "ops"));
}

TEST_F(SocketDirEnv, EnsureRefusesAFileInPlace) {
  env.set("CORVANE_SOCKET_DIR", dir.write("sock", "x").string());
  auto made = ensure_socket_dir();
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error(), "Socket directory " + (dir.path() / "sock").string() + " is not a directory");
}

TEST(SessionFile, NamesOnlyValidSessions) {
  auto ok = session_file("/run/x", "work_2", "target");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, fs::path("/run/x/work_2.target"));
  for (const char* bad : {"", "../evil", "a/b", "a.b", "x y"}) {
    auto refused = session_file("/run/x", bad, "sock");
    ASSERT_FALSE(refused.has_value()) << bad;
    EXPECT_EQ(refused.error(), "Invalid session name '" + std::string(bad) +
                                   "'. Only alphanumeric characters, hyphens, and underscores are allowed.");
  }
}

TEST(SharedTempBase, UsedOnlyWithoutAHome) {
  ScopedEnv env;
  env.unset("CORVANE_SOCKET_DIR").unset("XDG_RUNTIME_DIR").unset("HOME");
  EXPECT_EQ(socket_base().in_shared_temp, !home_directory().has_value());
}

class SharedTempSocketDir : public ::testing::Test {
 protected:
  ScratchDir dir;  // stands for the system temporary directory
  SocketBase base{dir.path() / "corvane", true};
};

TEST_F(SharedTempSocketDir, CreatesPrivateDirectories) {
  auto made = ensure_socket_dir_under(base, "ops");
  ASSERT_TRUE(made.has_value()) << made.error();
  EXPECT_EQ(*made, base.path / "namespaces" / "ops" / "run");
  struct stat st {};
  ASSERT_EQ(::lstat(base.path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, ::geteuid());
  EXPECT_TRUE(ensure_socket_dir_under(base, "ops").has_value());
}

TEST_F(SharedTempSocketDir, RefusesALinkedBase) {
  fs::create_directories(dir.path() / "planted");
  fs::create_directory_symlink(dir.path() / "planted", base.path);
  auto made = ensure_socket_dir_under(base, std::nullopt);
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error(), "Socket directory " + base.path.string() + " is a symbolic link");
}

TEST_F(SharedTempSocketDir, RefusesDirectoriesOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand a directory to another user";
  constexpr uid_t kOther = 65534;
  for (fs::path planted : {base.path, base.path / "namespaces"}) {
    ASSERT_TRUE(ensure_socket_dir_under(base, std::nullopt).has_value());
    fs::create_directories(planted);
    ASSERT_EQ(::chown(planted.c_str(), kOther, kOther), 0);
    auto made = ensure_socket_dir_under(base, "ops");
    ASSERT_FALSE(made.has_value()) << planted;
    EXPECT_EQ(made.error(), "Socket directory " + planted.string() + " belongs to another user (uid 65534)");
    fs::remove_all(base.path);
  }
}

}  // namespace
}  // namespace corvane::connection
