// The screenshot commands without a DevTools browser: the WebDriver
// backend's picture (saved, or observed for change) and the failures that
// come before any picture.

#include <gtest/gtest.h>

#include "cli/src/native/actions/screenshot/screenshot.hpp"
#include "cli/src/runtime/runtime.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/idle_backend.hpp"

namespace corvane::actions {
namespace {

using boost::asio::awaitable;
namespace fs = std::filesystem;

// 2 x 2 PNG pictures, all red and all blue.
constexpr std::string_view kRed =
    "iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAEElEQVR4nGP4z8AARAwQCgAf7gP9i18U1AAAAABJRU5ErkJggg==";
constexpr std::string_view kBlue =
    "iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAD0lEQVR4nGNgYPgPRmAKABf2A/1+6zfzAAAAAElFTkSuQmCC";

// A backend without screenshots of its own.
class PlainBackend : public corvane::testing::IdleBackend {
 public:
};

// Hands out a picture or an error chosen by the test; a set `failure` takes precedence over the
// picture.
class PictureBackend : public PlainBackend {
 public:
  awaitable<Result<std::string>> screenshot() override {
    ++shots;
    if (failure) co_return fail(*failure);
    co_return std::string(picture);
  }
  // A view, so the text assigned here must outlive the backend's use of it; the tests assign
  // string literals and constants.
  std::string_view picture = kRed;
  std::optional<std::string> failure;
  int shots = 0;
};

class WebDriverScreenshotTest : public ::testing::Test {
 protected:
  // A fresh state for each test makes its revisions start at 1. It is created after the members,
  // so HOME already points at the scratch folder.
  void SetUp() override { state = DaemonState::create(); }
  Result<Json> shoot(const Json& command) { return runtime::block_on(rt, handle_screenshot(*state, command)); }
  // The returned reference stays valid only while this backend remains installed; resetting or
  // replacing the state's pointer destroys the object.
  PictureBackend& use_webdriver() {
    auto backend = std::make_unique<PictureBackend>();
    auto& ref = *backend;
    state->webdriver_backend = std::move(backend);
    return ref;
  }
  std::size_t files() const {
    const fs::path folder = home / ".corvane/tmp/screenshots";
    // The folder may not exist before the first saved picture, and iterating over a missing folder
    // would throw.
    if (!fs::exists(folder)) return 0;
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
  }

  // Must be declared before `env`, whose initialiser reads this path; members are initialised in
  // declaration order.
  testing::ScratchDir home;
  testing::ScopedEnv env{"HOME", home.path().string()};
  runtime::Runtime rt{{.worker_threads = 1, .blocking_threads = 1}};
  std::unique_ptr<DaemonState> state;
};

TEST_F(WebDriverScreenshotTest, RefusalsComeInOrder) {
  // Each case but the first breaks a rule while a later refusal could also apply, which pins the
  // order. With a frame, fullPage is refused before annotate and before the missing browser, and
  // the frame's annotation error comes before the WebDriver one.
  const struct {
    const char* name;
    std::optional<std::string> frame;
    bool webdriver;
    Json command;
    std::string error;
  } cases[] = {
      {"no browser", std::nullopt, false, Json::object(), "Browser not launched"},
      {"frame and full page", "F", false, {{"fullPage", true}, {"annotate", true}},
       "Frame screenshots capture the rendered frame rectangle. fullPage is a page capture option"},
      {"frame and annotations", "F", true, {{"annotate", true}},
       "Annotated frame screenshots require selector-scoped page capture"},
      {"annotations on WebDriver", std::nullopt, true, {{"annotate", true}},
       "Annotated screenshots are not yet implemented on the WebDriver backend"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one state, so the frame and backend left by the previous case are replaced
    // first.
    state->selected_frame = c.frame;
    state->webdriver_backend.reset();
    if (c.webdriver) use_webdriver();
    auto answer = shoot(c.command);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.error);
  }
  // The last case left a WebDriver backend installed, so this shows that a diff still requires a
  // browser, and reports that before the missing baseline file.
  auto diff = runtime::block_on(rt, handle_diff_screenshot(*state, Json{{"baseline", "/nowhere"}}));
  EXPECT_EQ(diff.error(), "Browser not launched");
}

TEST_F(WebDriverScreenshotTest, PictureGoesToThePrivateFolderWithoutPageKeys) {
  use_webdriver();
  auto answer = shoot(Json::object());
  ASSERT_TRUE(answer) << answer.error();
  ASSERT_EQ(answer->size(), 1u) << answer->dump();
  const fs::path path = (*answer)["path"].get<std::string>();
  EXPECT_EQ(path.parent_path(), home / ".corvane/tmp/screenshots");
  EXPECT_EQ(fs::file_size(path), 73u);  // the decoded PNG

  const fs::path explicit_path = home / "given.png";
  // An explicit path wins over screenshotDir.
  auto given = shoot(Json{{"path", explicit_path.string()}, {"screenshotDir", (home / "ignored").string()}});
  ASSERT_TRUE(given) << given.error();
  EXPECT_EQ((*given)["path"], explicit_path.string());
}

TEST_F(WebDriverScreenshotTest, ChangeObservationUnderTheWebDriverKey) {
  auto& backend = use_webdriver();
  const Json command{{"ifChanged", true}, {"threshold", 0.5}};
  auto first = shoot(command);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ((*first)["changed"], true);
  EXPECT_EQ((*first)["revision"], 1);
  EXPECT_TRUE(first->contains("path"));
  auto second = shoot(command);
  ASSERT_TRUE(second) << second.error();
  // Comparing the whole object also proves that an unchanged answer carries no path.
  EXPECT_EQ(*second, (Json{{"changed", false}, {"revision", 2}, {"pixelChangeRatio", 0.0}, {"threshold", 0.5}}));
  backend.picture = kBlue;
  auto third = shoot(command);
  ASSERT_TRUE(third) << third.error();
  // All four pixels differ, so the ratio is 4 / 4 = 1.0, above the threshold of 0.5.
  EXPECT_EQ((*third)["pixelChangeRatio"], 1.0);
  EXPECT_EQ((*third)["revision"], 3);
  // Three shots left two files, because the unchanged one is not saved.
  EXPECT_EQ(files(), 2u);
  // The options key leaves out ifChanged and threshold, so calls that differ only in those share
  // one baseline.
  EXPECT_TRUE(state->screenshot_observations.find({"webdriver-active", "selector=None;fullPage=false;annotate=false;frameId=None"}));

  backend.picture = "not base64!";
  EXPECT_TRUE(shoot(command).error().starts_with("Base64 decode error: "));
  // Valid base64 that holds no image gets past the first decoding step and fails at the second.
  backend.picture = "aGVsbG8=";
  EXPECT_EQ(shoot(command).error(), "Failed to decode screenshot pixels: Unsupported image format");
  // Neither failed shot used up a revision or disturbed the stored entry.
  EXPECT_EQ(state->screenshot_observations.find({"webdriver-active", "selector=None;fullPage=false;annotate=false;frameId=None"})->revision, 3u);
}

TEST_F(WebDriverScreenshotTest, BackendFailuresPassUnchanged) {
  use_webdriver().failure = "Read failed: reset";
  EXPECT_EQ(shoot(Json::object()).error(), "Read failed: reset");
  // Without a picture of its own the backend gives its inherited answer, which the handler also
  // passes on unprefixed.
  state->webdriver_backend = std::make_unique<PlainBackend>();
  EXPECT_EQ(shoot(Json::object()).error(), "No active WebDriver session");
}

}  // namespace
}  // namespace corvane::actions
