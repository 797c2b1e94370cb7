#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "cli/src/native/cdp/chrome.hpp"
#include "tests/cpp/launch/launch_test_support.hpp"

namespace corvane::cdp {
namespace {

using testing::ScopedEnv;
using testing::ScratchDir;

namespace fs = std::filesystem;

// Builds the arguments with a named user-data directory, so no temporary
// directory is made, and with the sandbox switches decided by the machine.
std::vector<std::string> args_of(LaunchOptions options) {
  if (!options.profile) options.profile = "/profiles/p";
  auto built = build_chrome_args(options);
  EXPECT_TRUE(built.has_value()) << built.error();
  return built ? built->args : std::vector<std::string>{};
}

bool has(const std::vector<std::string>& args, const std::string& arg) {
  return std::find(args.begin(), args.end(), arg) != args.end();
}
long count_prefix(const std::vector<std::string>& args, const std::string& prefix) {
  return std::count_if(args.begin(), args.end(), [&](const auto& a) { return a.starts_with(prefix); });
}

TEST(ChromeArgs, DefaultOptionsGiveTheFixedSwitchesAndAPrivateTempProfile) {
  LaunchOptions options;
  options.webmcp = true;
  auto built = build_chrome_args(options);
  ASSERT_TRUE(built.has_value()) << built.error();
  ASSERT_TRUE(built->temp_user_data_dir.has_value());
  const auto dir = *built->temp_user_data_dir;
  struct stat st{};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(dir.filename().string().starts_with("corvane-chrome-"));
  EXPECT_EQ(dir.filename().string().size(), std::string("corvane-chrome-").size() + 36);

  std::vector<std::string> expected = {
      "--remote-debugging-port=0", "--no-first-run", "--no-default-browser-check",
      "--disable-background-networking", "--disable-backgrounding-occluded-windows",
      "--disable-back-forward-cache", "--disable-component-update", "--disable-default-apps", "--disable-hang-monitor",
      "--disable-popup-blocking", "--disable-prompt-on-repost", "--disable-sync",
      "--disable-features=Translate",
      "--enable-features=NetworkService,NetworkServiceInProcess,CDPScreenshotNewSurface,WebMCPTesting,"
      "DevToolsWebMCPSupport",
      "--metrics-recording-only", "--password-store=basic", "--use-mock-keychain", "--headless=new",
      "--hide-scrollbars", "--enable-unsafe-swiftshader", "--user-data-dir=" + dir.string(),
      "--window-size=1280,720"};
  if (needs_no_sandbox()) {
    expected.emplace_back("--no-sandbox");
    expected.emplace_back("--disable-dev-shm-usage");
  }
  expected.emplace_back("about:blank");
  EXPECT_EQ(built->args, expected);
  EXPECT_EQ(built->user_data_dir, dir.string());
  fs::remove_all(dir);
}

TEST(ChromeArgs, MergesUserFeaturesIntoTheEngineList) {
  LaunchOptions options;
  options.webmcp = false;
  options.args = {"--enable-features=Foo, ,NetworkService,Bar", "--lang=de", "--enable-features=Foo"};
  auto args = args_of(options);
  EXPECT_TRUE(has(args, "--enable-features=NetworkService,NetworkServiceInProcess,CDPScreenshotNewSurface,Foo,Bar"));
  EXPECT_EQ(count_prefix(args, "--enable-features="), 1);
  EXPECT_TRUE(has(args, "--lang=de"));
}

TEST(ChromeArgs, ConditionalSwitchesFollowTheirOptions) {
  struct Case {
    const char* name;
    LaunchOptions options;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  auto with = [](auto change) {
    LaunchOptions o;
    change(o);
    return o;
  };
  const Case cases[] = {
      {"extensions turn headless off",
       with([](auto& o) { o.extensions = std::vector<std::string>{"/e/a", "/e/b"}; }),
       {"--load-extension=/e/a,/e/b", "--disable-extensions-except=/e/a,/e/b"},
       {"--headless=new", "--hide-scrollbars", "--enable-unsafe-swiftshader", "--window-size=1280,720"}},
      {"headed has no window size", with([](auto& o) { o.headless = false; }), {}, {"--headless=new", "--window-size=1280,720"}},
      {"viewport", with([](auto& o) { o.viewport = std::pair<std::uint32_t, std::uint32_t>{1920, 1080}; }),
       {"--window-size=1920,1080"}, {"--window-size=1280,720"}},
      {"start-maximized suppresses the size", with([](auto& o) { o.args = {"--start-maximized"}; }), {},
       {"--window-size=1280,720"}},
      {"user window size wins", with([](auto& o) { o.args = {"--window-size=800,600"}; }),
       {"--window-size=800,600"}, {"--window-size=1280,720"}},
      {"bare --window-size does not", with([](auto& o) { o.args = {"--window-size"}; }),
       {"--window-size", "--window-size=1280,720"}, {}},
      {"scrollbars shown", with([](auto& o) { o.hide_scrollbars = false; }), {}, {"--hide-scrollbars"}},
      {"proxy and bypass", with([](auto& o) { o.proxy = "http://p:1"; o.proxy_bypass = "<local>"; }),
       {"--proxy-server=http://p:1", "--proxy-bypass-list=<local>"}, {}},
      {"bypass alone", with([](auto& o) { o.proxy_bypass = "*.a"; }), {"--proxy-bypass-list=*.a"}, {}},
      {"real keychain", with([](auto& o) { o.use_real_keychain = true; }), {},
       {"--password-store=basic", "--use-mock-keychain"}},
      {"webgpu, https errors, file access",
       with([](auto& o) { o.webgpu = true; o.ignore_https_errors = true; o.allow_file_access = true; }),
       {"--enable-unsafe-webgpu", "--ignore-certificate-errors", "--allow-file-access-from-files", "--allow-file-access"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto args = args_of(c.options);
    for (const auto& a : c.present) EXPECT_TRUE(has(args, a)) << a;
    for (const auto& a : c.absent) EXPECT_FALSE(has(args, a)) << a;
  }
}

TEST(ChromeArgs, TheStartPageIsBlankUnlessTheCallerNamesPages) {
  EXPECT_EQ(args_of(LaunchOptions{}).back(), "about:blank");
  LaunchOptions options;
  options.args = {"--lang=de", "https://example.test/"};
  auto args = args_of(options);
  EXPECT_TRUE(has(args, "https://example.test/"));
  EXPECT_FALSE(has(args, "about:blank"));
}

TEST(ChromeArgs, DomainRestrictionReplacesTheUserWebRtcPolicy) {
  ScopedEnv ci("CI", "false");
  LaunchOptions options;
  options.allowed_domains_active = true;
  options.args = {"--force-webrtc-ip-handling-policy=default", "--no-sandbox"};
  auto args = args_of(options);
  EXPECT_EQ(count_prefix(args, "--force-webrtc-ip-handling-policy="), 1);
  // Only the sandbox switches and the start page may follow it; the user's
  // --no-sandbox is not doubled.
  ASSERT_GE(args.size(), 4u);
  EXPECT_EQ(args[args.size() - 4], "--no-sandbox");
  EXPECT_EQ(args[args.size() - 3], "--force-webrtc-ip-handling-policy=disable_non_proxied_udp");
  EXPECT_EQ(args[args.size() - 2], "--disable-dev-shm-usage");
  EXPECT_EQ(args.back(), "about:blank");
  EXPECT_EQ(std::count(args.begin(), args.end(), "--no-sandbox"), 1);
}

TEST(ChromeArgs, ProfilePathsBecomeTheUserDataDir) {
  ScopedEnv home("HOME", "/home/someone");
  const std::pair<const char*, const char*> cases[] = {
      {"~/chrome-profile", "/home/someone/chrome-profile"},
      {"~work", "/home/someone/work"},
      {"/abs/dir", "/abs/dir"},
      {"rel/dir", "rel/dir"},
  };
  for (const auto& [profile, dir] : cases) {
    LaunchOptions options;
    options.profile = profile;
    auto built = build_chrome_args(options);
    ASSERT_TRUE(built.has_value());
    EXPECT_EQ(built->user_data_dir, dir);
    EXPECT_FALSE(built->temp_user_data_dir.has_value());
    EXPECT_TRUE(has(built->args, std::string("--user-data-dir=") + dir));
  }
}

}  // namespace
}  // namespace corvane::cdp
