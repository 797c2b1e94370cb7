#include <gtest/gtest.h>
#include <unistd.h>

#include "cli/src/install/browsers_dir.hpp"
#include "cli/src/native/cdp/chrome.hpp"
#include "tests/cpp/launch/launch_test_support.hpp"

namespace corvane::cdp {
namespace {

using testing::ScopedEnv;
using testing::ScratchDir;
namespace fs = std::filesystem;

class CacheSearch : public ::testing::Test {
 protected:
  ScratchDir home;
  ScopedEnv home_env{"HOME", home.path().string()};
  ScopedEnv puppeteer_env{"PUPPETEER_CACHE_DIR", std::nullopt};
  ScopedEnv playwright_env{"PLAYWRIGHT_BROWSERS_PATH", std::nullopt};
};

TEST_F(CacheSearch, InstalledBuildsChooseTheGreatestNameWithABinary) {
  home.write(".corvane/browsers/chrome-130.0.1/chrome-linux64/chrome");
  fs::create_directories(home / ".corvane/browsers/chrome-131.0.1");
  home.write(".corvane/browsers/chrome-notes.txt", "not a build");
  EXPECT_EQ(install::find_installed_chrome(), home / ".corvane/browsers/chrome-130.0.1/chrome-linux64/chrome");
  EXPECT_EQ(find_chrome(), home / ".corvane/browsers/chrome-130.0.1/chrome-linux64/chrome");
  home.write(".corvane/browsers/chrome-99.0.1/chrome");
  EXPECT_EQ(install::find_installed_chrome(), home / ".corvane/browsers/chrome-99.0.1/chrome");
}

TEST_F(CacheSearch, PuppeteerTakesTheGreatestEntryByBytes) {
  home.write(".cache/puppeteer/chrome/linux-120.0.6099.109/chrome-linux64/chrome");
  home.write(".cache/puppeteer/chrome/linux-99.0.4844.51/chrome-linux64/chrome");
  fs::create_directories(home / ".cache/puppeteer/chrome/linux-999/empty");
  home.write(".cache/puppeteer/chrome/linux-9999", "a file");
  EXPECT_EQ(find_puppeteer_chrome(), home / ".cache/puppeteer/chrome/linux-99.0.4844.51/chrome-linux64/chrome");
}

TEST_F(CacheSearch, TheFirstCacheWithAnyBinaryDecides) {
  ScratchDir elsewhere;
  elsewhere.write("chromium-1140/chrome-linux/chrome");
  elsewhere.write("chromium_headless_shell-9999/chrome-linux/chrome");
  home.write(".cache/ms-playwright/chromium-9999/chrome-linux64/chrome");
  EXPECT_EQ(find_playwright_chromium(), home / ".cache/ms-playwright/chromium-9999/chrome-linux64/chrome");
  ScopedEnv path("PLAYWRIGHT_BROWSERS_PATH", elsewhere.path().string());
  EXPECT_EQ(find_playwright_chromium(), elsewhere / "chromium-1140/chrome-linux/chrome");
}

TEST_F(CacheSearch, EmptyPuppeteerVariableMeansTheWorkingDirectory) {
  ScopedEnv empty("PUPPETEER_CACHE_DIR", "");
  auto old = fs::current_path();
  fs::current_path(home.path());
  home.write("chrome/linux-1/chrome-linux64/chrome");
  auto found = find_puppeteer_chrome();
  fs::current_path(old);
  EXPECT_EQ(found, fs::path("chrome") / "linux-1/chrome-linux64/chrome");
}

TEST_F(CacheSearch, SystemChromiumIsFoundAfterAWarningForAnEmptyCache) {
  fs::create_directories(home / ".corvane/browsers");
  ::testing::internal::CaptureStderr();
  auto found = find_chrome();
  auto err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(*found, fs::path("/usr/bin/chromium"));
  EXPECT_EQ(err, "Warning: Chrome cache directory exists (" + (home / ".corvane/browsers").string() +
                     ") but no Chrome binary found inside. Falling back to system Chrome. Run `corvane install` "
                     "to re-download.\n");
}

TEST_F(CacheSearch, DebugTraceFollowsTheSearch) {
  ScopedEnv debug("CORVANE_DEBUG", "");
  home.write(".corvane/browsers/chrome-1/chrome");
  ::testing::internal::CaptureStderr();
  install::find_installed_chrome();
  auto err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[chrome-search] home_dir=Some(\"" + home.path().string() + "\") browsers_dir="), std::string::npos);
  EXPECT_NE(err.find("[chrome-search] entry \"chrome-1\" matches=true\n"), std::string::npos);
  EXPECT_NE(err.find("[chrome-search] candidate " + (home / ".corvane/browsers/chrome-1/chrome").string() +
                     " exists=true\n"),
            std::string::npos);
}

TEST(ChromeNotFound, MessageListsThePlacesSearched) {
  ScopedEnv home("HOME", "/nowhere");
  EXPECT_EQ(chrome_not_found_message(),
            "Chrome not found. Checked:\n  - corvane cache: /nowhere/.corvane/browsers\n  - System Chrome installations\n"
            "  - Puppeteer browser cache\n  - Playwright browser cache\n"
            "Run `corvane install` to download Chrome, or use --executable-path.");
}

}  // namespace
}  // namespace corvane::cdp
