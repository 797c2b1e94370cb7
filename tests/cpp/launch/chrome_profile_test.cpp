/*
 * Tests how a Chrome profile name is turned into a private copy of that profile, and how the
 * directory copy treats entries it cannot read. The fixture builds a small Chromium data directory
 * under a scratch HOME, which the lookup then finds through the environment. A successful
 * resolution leaves a copy on disk, so the tests that get one remove it themselves. The
 * unreadable-entry test does its copying in a forked child without root rights, because file
 * permissions would not stop root.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "cli/src/native/cdp/chrome.hpp"
#include "tests/cpp/launch/launch_test_support.hpp"

namespace corvane::cdp {
namespace {

using testing::ScopedEnv;
using testing::ScratchDir;
namespace fs = std::filesystem;

// Profile 2 has no "name", so its directory name must stand in for it in the listing.
constexpr const char* kLocalState = R"({"profile":{"info_cache":{
  "Profile 1":{"name":"Work"},"Default":{"name":"Person 1"},"Profile 2":{}}}})";

// A home directory with a Chromium data directory holding three profiles.
class ProfileTest : public ::testing::Test {
 protected:
  // Declared first because the initialisers of the next two members read it, and members are built
  // in declaration order.
  ScratchDir home;
  ScopedEnv home_env{"HOME", home.path().string()};
  fs::path data = home / ".config/chromium";

  void SetUp() override {
    home.write(".config/chromium/Local State", kLocalState);
    home.write(".config/chromium/Default/Cookies", "cookies");
    home.write(".config/chromium/Default/Local Storage/leveldb/000001.log", "storage");
    home.write(".config/chromium/Default/Cache/data_0", "cache");
    // Cache and Service Worker exist so that the copy has something to skip. Cookies gets mode
    // 0644 next, wider than the 0600 expected of its copy, so a mode that was merely carried over
    // would show.
    home.write(".config/chromium/Default/Service Worker/x", "sw");
    ::chmod((data / "Default/Cookies").c_str(), 0644);
    fs::create_directories(data / "Profile 1");
    fs::create_directories(data / "Profile 2");
  }
};

TEST_F(ProfileTest, ListsProfilesSortedWithTheirNames) {
  EXPECT_EQ(find_chrome_user_data_dir(), data);
  auto profiles = list_chrome_profiles(data);
  // Sorted by directory, and a profile without a name shows its directory twice. Lines are joined
  // with a newline and the last one has none.
  EXPECT_EQ(format_profile_list(profiles), "  Default (Person 1)\n  Profile 1 (Work)\n  Profile 2 (Profile 2)");
}

TEST_F(ProfileTest, UnreadableLocalStateGivesNoProfiles) {
  // Four ways to be unusable: no JSON at all, an array as the root, an array where info_cache
  // should be an object, and a number where profile should be one. Each gives an empty list, not
  // an error.
  for (const char* text : {"not json", "[]", R"({"profile":{"info_cache":[]}})", R"({"profile":1})"}) {
    home.write(".config/chromium/Local State", text);
    EXPECT_TRUE(list_chrome_profiles(data).empty()) << text;
  }
}

TEST_F(ProfileTest, ChoosesTheProfileByDirectoryThenNameThenDirectoryIgnoringCase) {
  // "Default" is an exact directory, while "work" fits the display name of Profile 1 when case is
  // ignored. "default" is neither an exact directory nor a name, since that profile is called
  // Person 1, so it needs the last step, the directory without regard to case.
  const std::pair<const char*, const char*> cases[] = {
      {"Default", "Default"}, {"work", "Profile 1"}, {"default", "Default"}, {"PROFILE 2", "Profile 2"}};
  for (const auto& [name, directory] : cases) {
    SCOPED_TRACE(name);
    LaunchOptions options;
    options.profile = name;
    options.args = {"--lang=de"};
    auto resolved = resolve_chrome_profile(options);
    ASSERT_TRUE(resolved.has_value()) << resolved.error();
    EXPECT_TRUE(resolved->use_real_keychain);
    // The caller's own flags stay in front and the directory flag is appended. It carries the
    // directory as stored on disk, not the spelling the caller used.
    EXPECT_EQ(resolved->args, (std::vector<std::string>{"--lang=de", std::string("--profile-directory=") + directory}));
    // The resolved profile is a whole data directory with the chosen profile as a subdirectory,
    // which is why the flag above is needed to select it.
    fs::path copy = *resolved->profile;
    EXPECT_TRUE(copy.filename().string().starts_with("corvane-profile-"));
    EXPECT_TRUE(fs::is_directory(copy / directory));
    fs::remove_all(copy);
  }
}

TEST_F(ProfileTest, CopyIsPrivateAndSkipsCaches) {
  LaunchOptions options;
  options.profile = "Default";
  auto resolved = resolve_chrome_profile(options);
  ASSERT_TRUE(resolved.has_value()) << resolved.error();
  fs::path copy = *resolved->profile;
  struct stat st{};
  ASSERT_EQ(::stat(copy.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also holds.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((copy / "Default/Cookies").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Directories get 0700 and not 0600, since without the execute bit their owner could not enter
  // them.
  ASSERT_EQ(::stat((copy / "Default/Local Storage").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Local State lies beside the profile directories in the source, so it has to be copied
  // separately from the profile itself.
  EXPECT_TRUE(fs::exists(copy / "Local State"));
  EXPECT_TRUE(fs::exists(copy / "Default/Local Storage/leveldb/000001.log"));
  EXPECT_FALSE(fs::exists(copy / "Default/Cache"));
  EXPECT_FALSE(fs::exists(copy / "Default/Service Worker"));
  fs::remove_all(copy);
}

// The exit status of `body` run in a child process that file permissions
// hold back (the unprivileged user when the tests run as root).
int run_unprivileged(const std::function<int()>& body) {
  // The child leaves through _exit, so it neither returns into the test runner nor flushes stdio
  // buffers inherited from the parent.
  pid_t pid = ::fork();
  if (pid == 0) {
    // The group goes first: once the user id is dropped the process may no longer change its
    // group. Status 90 marks a failed drop, apart from what the body returns.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(90);
    ::_exit(body());
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  // A failed fork, a failed wait and a death by signal all give -1, which no exit status (0 to
  // 255) can equal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ProfileCopy, AnUnreadableEntryIsReportedAndTheCopyGoesOn) {
  // mkdtemp writes the final name into this buffer, so it must be a writable array and not a
  // pointer to a literal.
  char tmpl[] = "/tmp/corvane-copy-XXXXXX";
  fs::path root = ::mkdtemp(tmpl);
  fs::path src = root / "src";
  // One locked directory and one locked file, with readable directories sorting before and after
  // them. Both a/file and z/file must arrive to show that the copy did not stop at a failure.
  for (const char* file : {"a/file", "locked/secret", "z/file", "locked-file"}) {
    fs::create_directories((src / file).parent_path());
    std::ofstream(src / file) << file;
  }
  // When run as root the child becomes user 65534, and mkdtemp makes the directory for its owner
  // alone. The child must own the tree to create dst and the stderr file in it. Mode 0 still stops
  // it then, as owning a file does not lift its permissions.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(root.c_str(), 65534, 65534), 0);
    for (const auto& entry : fs::recursive_directory_iterator(root)) ::lchown(entry.path().c_str(), 65534, 65534);
  }
  ::chmod((src / "locked").c_str(), 0);
  ::chmod((src / "locked-file").c_str(), 0);
  const fs::path errors = root / "stderr";
  int status = run_unprivileged([&] {
    // Warnings go to standard error, so the child points that descriptor at a file the parent can
    // read afterwards. The parent's own stderr is untouched because the redirection happens after
    // the fork.
    int fd = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::dup2(fd, STDERR_FILENO) < 0) return 91;
    return copy_dir_recursive(src, root / "dst") ? 0 : 1;
  });
  // Entries that fail are warned about, yet the copy as a whole still counts as a success.
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(fs::exists(root / "dst/a/file"));
  EXPECT_TRUE(fs::exists(root / "dst/z/file"));
  EXPECT_FALSE(fs::exists(root / "dst/locked/secret"));
  std::stringstream shown;
  shown << std::ifstream(errors).rdbuf();
  // A locked directory is reported once under its own path, since its entries cannot be listed.
  EXPECT_NE(shown.str().find("Warning: failed to copy " + (src / "locked").string() + ": Failed to read directory "),
            std::string::npos)
      << shown.str();
  EXPECT_NE(shown.str().find("Warning: failed to copy " + (src / "locked-file").string() + ": "), std::string::npos)
      << shown.str();
  ::chmod((src / "locked").c_str(), 0700);
  // The locked directory got its rights back first, because remove_all could not list it at mode 0
  // without being root.
  fs::remove_all(root);
}

TEST_F(ProfileTest, FailuresNameWhatWasLookedFor) {
  LaunchOptions options;
  options.profile = "Home";
  auto missing = resolve_chrome_profile(options);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(),
            "Chrome profile \"Home\" not found. Available profiles:\n  Default (Person 1)\n  Profile 1 (Work)\n"
            "  Profile 2 (Profile 2)\nIf you meant a directory path, use a full path (e.g., /path/to/profile).");

  // Two names that differ just in case, so "WORK" fits both. Neither directory exists, which shows
  // that ambiguity is reported before the directory is looked at.
  home.write(".config/chromium/Local State",
             R"({"profile":{"info_cache":{"A":{"name":"Work"},"B":{"name":"work"}}}})");
  options.profile = "WORK";
  auto ambiguous = resolve_chrome_profile(options);
  ASSERT_FALSE(ambiguous.has_value());
  EXPECT_EQ(ambiguous.error(),
            "Ambiguous profile name \"WORK\". Multiple profiles match:\n  A (Work)\n  B (work)\nUse the directory name instead.");

  options.profile = "A";  // listed, but its directory is missing
  auto gone = resolve_chrome_profile(options);
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error(), "Profile directory not found: " + (data / "A").string());
}

TEST(ChromeProfileLookup, NoDataDirectoryIsExplained) {
  // An empty home, so there is no data directory to find whatever the profile is called.
  ScratchDir home;
  ScopedEnv home_env("HOME", home.path().string());
  LaunchOptions options;
  options.profile = "Default";
  auto resolved = resolve_chrome_profile(options);
  ASSERT_FALSE(resolved.has_value());
  EXPECT_TRUE(resolved.error().starts_with("No Chrome user data directory found. Cannot resolve profile name.\n"));
}

}  // namespace
}  // namespace corvane::cdp
