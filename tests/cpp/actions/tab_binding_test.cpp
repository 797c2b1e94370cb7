// The tab binding file, its URL cleaning and the persist step.

#include <sys/stat.h>

#include <functional>

#include <gtest/gtest.h>

#include "cli/src/native/actions/launch/session_binding.hpp"
#include "cli/src/native/tab_binding/binding_file.hpp"
#include "cli/src/native/tab_binding/tab_binding.hpp"
#include "cli/src/runtime/runtime.hpp"
#include "tests/support/bounded_read.hpp"
#include "tests/support/scoped_env.hpp"

namespace corvane::actions {
namespace {

namespace fs = std::filesystem;
using tab_binding::TabBinding;

using corvane::testing::read_file;

TEST(TabBindingUrl, Sanitize) {
  struct Case {
    const char* url;
    const char* stored;
  };
  const Case cases[] = {
      {"about:blank", "about:blank"},
      {"https://user:secret@example.com:8443/a/b?token=1#frag", "https://example.com:8443/a/b"},
      {"http://Example.COM", "http://example.com/"},
      {"file:///etc/passwd", ""},
      {"chrome://settings", ""},
      {"not a url", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(tab_binding::sanitize_url(c.url), c.stored) << c.url;
}

TEST(TabBindingFile, Parse) {
  struct Case {
    const char* text;
    bool ok;
    TabBinding expected;
  };
  const Case cases[] = {
      {R"({"targetId":"T1"})", true, {"T1", "", false}},
      {R"({"targetId":"T1","url":"https://a.test/","pinned":true,"extra":1})", true, {"T1", "https://a.test/", true}},
      {R"({"targetId":"T1","targetId":"T2"})", false, {}},
      {R"({"url":"https://a.test/"})", false, {}},
      {R"({"targetId":"T1"} x)", false, {}},
      {R"({"targetId":"T1"}  )", true, {"T1", "", false}},
  };
  for (const auto& c : cases) {
    auto parsed = tab_binding::parse_binding(c.text);
    EXPECT_EQ(parsed.has_value(), c.ok) << c.text;
    if (parsed && c.ok) { EXPECT_EQ(*parsed, c.expected) << c.text; }
  }
}

class TabBindingDir : public ::testing::Test {
 protected:
  testing::ScratchDir dir;
  testing::ScopedEnv env{"CORVANE_SOCKET_DIR", (dir.path() / "sock").string()};
};

TEST_F(TabBindingDir, SaveWritesPrivateCompactFileAndLoadsBack) {
  TabBinding binding{"T1", "https://u:p@a.test/x?q=1", true};
  ASSERT_TRUE(tab_binding::save_for_namespace("s1", std::nullopt, binding));
  auto path = dir.path() / "sock" / "s1.target";
  EXPECT_EQ(read_file(path), R"({"targetId":"T1","url":"https://a.test/x","pinned":true})");
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600);
  ASSERT_EQ(::stat(path.parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700);
  for (const auto& entry : fs::directory_iterator(path.parent_path()))
    EXPECT_EQ(entry.path().filename(), "s1.target") << "left behind: " << entry.path();

  auto loaded = tab_binding::load_for_namespace("s1", std::nullopt);
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ(**loaded, (TabBinding{"T1", "https://a.test/x", true}));
}

TEST_F(TabBindingDir, StaleTemporaryIsReplacedNotFollowed) {
  auto sock = dir.path() / "sock";
  fs::create_directories(sock);
  fs::permissions(sock, fs::perms::owner_all);
  auto victim = dir.write("victim", "keep");
  fs::create_symlink(victim, sock / ("s1.target.tmp." + std::to_string(::getpid())));
  ASSERT_TRUE(tab_binding::save_for_namespace("s1", std::nullopt, TabBinding{"T1", "", false}));
  EXPECT_EQ(read_file(victim), "keep");
  EXPECT_EQ(read_file(sock / "s1.target"), R"({"targetId":"T1","url":"","pinned":false})");
}

TEST_F(TabBindingDir, LoadMissingAndCorrupt) {
  auto missing = tab_binding::load_for_namespace("s1", std::nullopt);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);

  dir.write("sock/s1.target", "{");
  auto corrupt = tab_binding::load_for_namespace("s1", std::nullopt);
  ASSERT_FALSE(corrupt);
  EXPECT_TRUE(corrupt.error().starts_with("corrupt tab binding file " + (dir.path() / "sock/s1.target").string() +
                                          ": "))
      << corrupt.error();
}

TEST_F(TabBindingDir, OnlyABoundedRegularFileOfItsOwnIsRead) {
  const auto sock = dir.path() / "sock";
  const auto path = sock / "s1.target";
  const std::string text = R"({"targetId":"T1","url":"","pinned":false})";
  const auto elsewhere = dir.write("elsewhere.target", text);
  const std::string prefix = "cannot read tab binding file " + path.string() + ": ";
  struct Case {
    const char* name;
    std::function<void()> make;
    std::string error;  // empty: loads
  } cases[] = {
      {"fifo", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, prefix + "not a regular file"},
      {"endless device", [&] { fs::create_symlink("/dev/zero", path); }, prefix + "Too many levels of symbolic links"},
      {"link to a binding", [&] { fs::create_symlink(elsewhere, path); }, prefix + "Too many levels of symbolic links"},
      {"over the cap", [&] { dir.write("sock/s1.target", text + std::string((1 << 20) - text.size() + 1, ' ')); },
       prefix + "larger than 1 MiB"},
      {"directory", [&] { fs::create_directory(path); }, prefix + "Is a directory"},
      {"at the cap", [&] { dir.write("sock/s1.target", text + std::string((1 << 20) - text.size(), ' ')); }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(sock);
    fs::create_directory(sock);
    fs::permissions(sock, fs::perms::owner_all);
    c.make();
    auto loaded = testing::read_bounded(path, [] { return tab_binding::load_for_namespace("s1", std::nullopt); });
    if (c.error.empty()) {
      ASSERT_TRUE(loaded && *loaded) << (loaded ? "missing" : loaded.error());
      EXPECT_EQ((*loaded)->targetId, "T1");
    } else {
      ASSERT_FALSE(loaded);
      EXPECT_EQ(loaded.error(), c.error);
    }
  }
}

TEST_F(TabBindingDir, PersistWritesOnlyChanges) {
  runtime::Runtime rt{{.worker_threads = 1, .blocking_threads = 1}};
  auto state = DaemonState::create();
  state->session = "s2";
  state->browser.emplace(rt, "ws://127.0.0.1:1/devtools/browser/x", nullptr);
  state->browser->pages.push_back(browser::PageInfo{.target_id = "T9", .session_id = "S9",
                                                    .url = "https://a.test/p?x=1", .tab_id = 1});
  auto path = dir.path() / "sock" / "s2.target";

  ASSERT_TRUE(maybe_persist_tab_binding(*state));
  EXPECT_EQ(read_file(path), R"({"targetId":"T9","url":"https://a.test/p","pinned":false})");
  fs::remove(path);
  ASSERT_TRUE(maybe_persist_tab_binding(*state));  // unchanged: not written again
  EXPECT_FALSE(fs::exists(path));

  state->pin_tab = true;
  ASSERT_TRUE(maybe_persist_tab_binding(*state));
  EXPECT_EQ(read_file(path), R"({"targetId":"T9","url":"https://a.test/p","pinned":true})");

  state->browser->bound_tab_gone = browser::BoundTabGone{"T9", "https://a.test/p"};
  state->pin_tab = false;
  fs::remove(path);
  ASSERT_TRUE(maybe_persist_tab_binding(*state));  // a gone tab is never written
  EXPECT_FALSE(fs::exists(path));

  Json response = {{"success", false}, {"code", "tab_gone"}, {"error", "tab_gone: T9"}};
  attach_tab_gone_data(response, *state);
  EXPECT_EQ(response["data"], (Json{{"targetId", "T9"}, {"lastUrl", "https://a.test/p"}}));
  state->browser.reset();
}

}  // namespace
}  // namespace corvane::actions
