/*
 * Checks where the socket directory is placed and when it may be used. The location is first
 * chosen from the environment, a namespace then adds levels below it, and the ensure functions
 * create what is missing or refuse what they find. The refusal tests plant a link, a file, an open
 * mode or a foreign owner, then compare the whole error text and, where levels would follow, check
 * that none was made. Changing a directory's owner needs root, so those cases are passed over for
 * other users.
 */
#include "cli/src/connection/socket_dir.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "tests/support/scoped_env.hpp"

namespace corvane::connection {
namespace {

namespace fs = std::filesystem;
using corvane::testing::ScopedEnv;
using corvane::testing::ScratchDir;

TEST(SocketBase, FirstUsableSourceWins) {
  const fs::path tmp = "/var/tmp-x";
  struct Case {
    // An absent value stands for an unset variable and "" for one that is set but empty. Both are
    // passed over for the next source.
    std::optional<std::string> socket_dir, xdg;
    std::optional<fs::path> home;
    fs::path expected;
    // True only when the base falls back to the temporary directory, where other users can create
    // entries too.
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
    // The sources are plain arguments, so the order can be tested without touching the
    // environment. An explicit socket directory is used as it is, the runtime directory gets
    // "corvane" added, and the home directory ".corvane".
    SocketBase base = choose_socket_base(c.socket_dir, c.xdg, c.home, tmp);
    EXPECT_EQ(base.path, c.expected);
    EXPECT_EQ(base.in_shared_temp, c.shared) << c.expected;
  }
}

class SocketDirEnv : public ::testing::Test {
 protected:
  // These variables are cleared first because a value from the developer's own shell would decide
  // the paths under test.
  void SetUp() override { env.unset("CORVANE_SOCKET_DIR").unset("XDG_RUNTIME_DIR").unset("CORVANE_NAMESPACE"); }
  ScopedEnv env;
  ScratchDir dir;
};

TEST_F(SocketDirEnv, ResolvesFromTheEnvironment) {
  env.set("XDG_RUNTIME_DIR", dir.path().string());
  env.set("CORVANE_SOCKET_DIR", "");
  EXPECT_EQ(get_socket_dir(), dir.path() / "corvane");
  EXPECT_EQ(get_socket_dir_for_namespace("Team A"), dir.path() / "corvane" / "namespaces" / "team-a" / "run");
  // A name with nothing left after cleaning means no namespace at all, not a folder with an empty
  // name.
  EXPECT_EQ(get_socket_dir_for_namespace("__"), dir.path() / "corvane");
  EXPECT_EQ(get_socket_dir_for_namespace("!!!"), dir.path() / "corvane");
  EXPECT_EQ(get_socket_dir_for_namespace(""), dir.path() / "corvane");

  env.set("CORVANE_NAMESPACE", "--Ops__Team--");
  EXPECT_EQ(get_socket_dir(), dir.path() / "corvane" / "namespaces" / "ops_team" / "run");
  env.set("CORVANE_NAMESPACE", "caf\xe9");  // not UTF-8: no namespace
  EXPECT_EQ(get_socket_dir(), dir.path() / "corvane");

  env.set("CORVANE_SOCKET_DIR", (dir.path() / "own").string());
  // XDG_RUNTIME_DIR is still set, so this also shows that CORVANE_SOCKET_DIR wins over it and gets
  // no "corvane" added.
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
  // The base and each level below it are checked. Since lstat does not follow links, a link to a
  // directory would fail the S_ISDIR check.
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
  // The link sits one level below a base that is fine in itself, so checking only the base would
  // miss it.
  fs::create_directory_symlink(dir.path() / "elsewhere", dir.path() / "sock" / "namespaces");
  auto made = ensure_socket_dir_for_namespace("ops");
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error(), "Socket directory " + (dir.path() / "sock" / "namespaces").string() + " is a symbolic link" + "; remove it, or set CORVANE_SOCKET_DIR to a private directory of your own");
  // Nothing may have been made through the link before the refusal.
  EXPECT_FALSE(fs::exists(dir.path() / "elsewhere" / "ops"));
}

TEST_F(SocketDirEnv, EnsureMakesMissingParentsPrivate) {
  // With umask 022 a parent made with mode 0777 would come out as 0755, so the exact 0700 below
  // shows that a private mode was asked for.
  const mode_t saved = ::umask(022);
  env.set("CORVANE_SOCKET_DIR", (dir.path() / "a" / "b" / "sock").string());
  auto made = ensure_socket_dir();
  ::umask(saved);
  ASSERT_TRUE(made.has_value()) << made.error();
  // "a" and "a/b" lie above the configured directory. They were missing, so they had to be made,
  // and they are held to the same mode as the directory itself.
  for (fs::path p : {dir.path() / "a", dir.path() / "a" / "b", dir.path() / "a" / "b" / "sock"}) {
    struct stat st {};
    ASSERT_EQ(::lstat(p.c_str(), &st), 0) << p;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << p;
  }
}

// A socket directory found in place is used only when it is this user's own
// real directory that no one else can write to.
TEST_F(SocketDirEnv, EnsureRefusesADirectoryOthersControl) {
  const fs::path sock = dir.path() / "sock";
  // Ends the errors that a chmod cannot cure, the link and the foreign owner. The two mode errors
  // name the chmod command instead.
  const std::string fix = "; remove it, or set CORVANE_SOCKET_DIR to a private directory of your own";
  struct Case {
    const char* what;
    std::function<bool()> plant;  // false: not possible here
    std::string error;
  };
  // The lambdas refer to "sock" and "dir", and each runs only when the loop below reaches its row,
  // after the previous row's directories are gone.
  const std::vector<Case> cases = {
      {"open to all", [&] { fs::create_directory(sock); return ::chmod(sock.c_str(), 0777) == 0; },
       "Socket directory " + sock.string() + " can be written by other users (mode 777); run chmod 700 " + sock.string()},
      {"open to the group", [&] { fs::create_directory(sock); return ::chmod(sock.c_str(), 0770) == 0; },
       "Socket directory " + sock.string() + " can be written by other users (mode 770); run chmod 700 " + sock.string()},
      {"a link to a private directory",
       [&] {
         fs::create_directory(dir.path() / "real");
         ::chmod((dir.path() / "real").c_str(), 0700);
         fs::create_directory_symlink(dir.path() / "real", sock);
         return true;
       },
       "Socket directory " + sock.string() + " is a symbolic link" + fix},
      {"another user's",
       [&] { return ::geteuid() == 0 && fs::create_directory(sock) && ::chown(sock.c_str(), 65534, 65534) == 0; },
       "Socket directory " + sock.string() + " belongs to another user (uid 65534)" + fix},
  };
  env.set("CORVANE_SOCKET_DIR", sock.string());
  for (const auto& c : cases) {
    // Removing a link leaves its target in place, so "real" has to be removed on its own.
    fs::remove_all(sock);
    fs::remove_all(dir.path() / "real");
    // Only root can give a directory away. For other users the last row stops at its first
    // condition, before it has made anything, and is skipped.
    if (!c.plant()) continue;
    auto made = ensure_socket_dir_for_namespace("ops");
    ASSERT_FALSE(made.has_value()) << c.what;
    EXPECT_EQ(made.error(), c.error) << c.what;
    // This follows links, so for the linked row it looks inside "real".
    EXPECT_FALSE(fs::exists(sock / "namespaces")) << c.what;
  }
  fs::remove_all(sock);
  // The counterpart to the refusals: mode 0755 is accepted, because what counts is whether others
  // can write, not whether they can read.
  fs::create_directory(sock);
  ::chmod(sock.c_str(), 0755);  // others may read, not write
  EXPECT_TRUE(ensure_socket_dir().has_value());
}

TEST_F(SocketDirEnv, EnsureRefusesAFileInPlace) {
  // With a file at the path the error ends after the reason, without advice.
  env.set("CORVANE_SOCKET_DIR", dir.write("sock", "x").string());
  auto made = ensure_socket_dir();
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error(), "Socket directory " + (dir.path() / "sock").string() + " is not a directory");
}

TEST(SessionFile, RefusesOnlyNamesUnsafeInAFileName) {
  // Spaces and dots are fine here. Only the whole name "." or ".." is refused, so "a..b" and
  // ".hidden" pass, and 200 bytes is the longest length allowed.
  for (const std::string& good : std::vector<std::string>{"work_2", "my.session", "x y", "a..b", ".hidden", std::string(200, 'n')}) {
    auto ok = session_file("/run/x", good, "target");
    ASSERT_TRUE(ok.has_value()) << good << ": " << ok.error();
    EXPECT_EQ(*ok, fs::path("/run/x/" + good + ".target"));
  }
  // 201 bytes is one past the limit. The name with a NUL is built with its length, so the NUL
  // reaches the check, and the error repeats the name in full.
  for (const std::string& bad : std::vector<std::string>{"", ".", "..", "../evil", "a/b", "a\\b", std::string("a\0b", 3), std::string(201, 'n')}) {
    auto refused = session_file("/run/x", bad, "sock");
    ASSERT_FALSE(refused.has_value()) << bad;
    EXPECT_EQ(refused.error(), "Invalid session name '" + bad +
                                   "'. A session name must not be empty, \".\" or \"..\", hold \"/\", \"\\\" or "
                                   "NUL, or be longer than 200 bytes.");
  }
}

TEST(SharedTempBase, UsedOnlyWithoutAHome) {
  ScopedEnv env;
  env.unset("CORVANE_SOCKET_DIR").unset("XDG_RUNTIME_DIR").unset("HOME");
  // Compared with home_directory() and not with true, so the test holds whether or not a home is
  // found once HOME is unset.
  EXPECT_EQ(socket_base().in_shared_temp, !home_directory().has_value());
}

class SharedTempSocketDir : public ::testing::Test {
 protected:
  ScratchDir dir;  // stands for the system temporary directory
  // Built by hand with the shared flag set, so these tests do not depend on the machine's
  // environment. It is initialised from "dir", which must therefore be declared before it.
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
  // A second call accepts the directories that the first one made.
  EXPECT_TRUE(ensure_socket_dir_under(base, "ops").has_value());
}

TEST_F(SharedTempSocketDir, RefusesALinkedBase) {
  fs::create_directories(dir.path() / "planted");
  fs::create_directory_symlink(dir.path() / "planted", base.path);
  // Without a namespace the base is the only directory wanted, so the refusal is about the base
  // itself.
  auto made = ensure_socket_dir_under(base, std::nullopt);
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error(), "Socket directory " + base.path.string() + " is a symbolic link" + "; remove it, or set CORVANE_SOCKET_DIR to a private directory of your own");
}

TEST_F(SharedTempSocketDir, RefusesDirectoriesOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand a directory to another user";
  constexpr uid_t kOther = 65534;
  // Each round plants one foreign directory, first the base, then the level below a base that is
  // the user's own, and the error must name that one. Root could write to either, so permissions
  // alone would not stop it: the owner has to be compared.
  for (fs::path planted : {base.path, base.path / "namespaces"}) {
    ASSERT_TRUE(ensure_socket_dir_under(base, std::nullopt).has_value());
    fs::create_directories(planted);
    ASSERT_EQ(::chown(planted.c_str(), kOther, kOther), 0);
    auto made = ensure_socket_dir_under(base, "ops");
    ASSERT_FALSE(made.has_value()) << planted;
    EXPECT_EQ(made.error(), "Socket directory " + planted.string() + " belongs to another user (uid 65534)" + "; remove it, or set CORVANE_SOCKET_DIR to a private directory of your own");
    // Clears the planted owner, so the next round starts with a base of this user's own.
    fs::remove_all(base.path);
  }
}

}  // namespace
}  // namespace corvane::connection
