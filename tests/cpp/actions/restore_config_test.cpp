// The restore settings of commands, the checks of a restored state and the
// save policy's outcomes that need no state file.

#include <chrono>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "cli/src/native/actions/restore_config.hpp"
#include "cli/src/native/actions/state.hpp"
#include "cli/src/runtime/runtime.hpp"
#include "tests/support/browser_state.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/time_scale.hpp"

namespace corvane::actions {
namespace {

using testing::ScopedEnv;
using testing::ScratchDir;

// The bookkeeping a test sets up and reads back.
struct Bookkeeping {
  std::optional<std::string> key;
  std::string status;
  std::optional<std::string> detail{};
  bool failed = false;
  bool pending = false;
  std::string save_status = "not_attempted";
  std::optional<std::string> check_url{}, check_text{}, check_fn{};

  bool operator==(const Bookkeeping&) const = default;
};

void put(DaemonState& state, const Bookkeeping& b) {
  state.restore_key = b.key;
  state.restore_status = b.status;
  state.restore_status_detail = b.detail;
  state.restore_failed = b.failed;
  state.restore_validation_pending = b.pending;
  state.save_status = b.save_status;
  state.restore_check_url = b.check_url;
  state.restore_check_text = b.check_text;
  state.restore_check_fn = b.check_fn;
}

Bookkeeping take(const DaemonState& state) {
  return {state.restore_key, state.restore_status, state.restore_status_detail, state.restore_failed,
          state.restore_validation_pending, state.save_status, state.restore_check_url, state.restore_check_text,
          state.restore_check_fn};
}

std::ostream& operator<<(std::ostream& out, const Bookkeeping& b) {
  return out << "key=" << b.key.value_or("-") << " status=" << b.status << " detail=" << b.detail.value_or("-")
             << " failed=" << b.failed << " pending=" << b.pending << " save=" << b.save_status
             << " checks=" << b.check_url.value_or("-") << "/" << b.check_text.value_or("-") << "/"
             << b.check_fn.value_or("-");
}

class RestoreConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.set("CORVANE_SOCKET_DIR", dir.path().string()).set("HOME", dir.path().string());
    for (const char* name : {"CORVANE_SESSION_NAME", "CORVANE_RESTORE_SAVE", "CORVANE_RESTORE_CHECK_URL",
                             "CORVANE_RESTORE_CHECK_TEXT", "CORVANE_RESTORE_CHECK_FN"})
      env.unset(name);
    state = DaemonState::create();
  }
  ScratchDir dir;
  ScopedEnv env;
  runtime::Runtime rt{{.worker_threads = 1, .blocking_threads = 1}};
  std::unique_ptr<DaemonState> state;
};

TEST_F(RestoreConfigTest, CommandsApplyTheirSettingsByTheRule) {
  const Bookkeeping loaded_invalid{"work", "loaded_but_invalid", "restore URL validation failed", true, false,
                                   "saved", "*/home", std::nullopt, std::nullopt};
  const Bookkeeping loaded{"work", "loaded", std::nullopt, false, false, "saved", "*/home", std::nullopt,
                           std::nullopt};
  struct Case {
    const char* label;
    Bookkeeping before;
    Json command;
    Bookkeeping after;
  };
  const Case cases[] = {
      {"a new key starts fresh bookkeeping", loaded_invalid, {{"restoreKey", "other"}},
       {"other", "pending", std::nullopt, false, false, "not_attempted", "*/home", std::nullopt, std::nullopt}},
      {"the same key changes nothing", loaded_invalid, {{"restoreKey", "work"}}, loaded_invalid},
      {"the same key leaves not_configured no more",
       {"work", "not_configured"},
       {{"restoreKey", "work"}},
       {"work", "pending"}},
      {"an empty key is no key", loaded, {{"restoreKey", ""}}, loaded},
      {"the same checks change nothing", loaded_invalid, {{"restoreCheckUrl", "*/home"}}, loaded_invalid},
      {"clearing the checks forgives a failed validation", loaded_invalid, {{"restoreCheckUrl", nullptr}},
       {"work", "loaded", std::nullopt, false, false, "saved"}},
      {"one check key replaces all three", loaded, {{"restoreCheckText", "Welcome"}},
       {"work", "loaded", std::nullopt, false, true, "saved", std::nullopt, "Welcome", std::nullopt}},
      {"new checks re-arm a failed validation", loaded_invalid, {{"restoreCheckFn", "window.ok"}},
       {"work", "loaded", std::nullopt, false, true, "saved", std::nullopt, std::nullopt, "window.ok"}},
      {"an empty check text is a check", loaded, {{"restoreCheckUrl", ""}},
       {"work", "loaded", std::nullopt, false, true, "saved", ""}},
      {"new checks before any restore only replace", {"work", "pending"}, {{"restoreCheckText", "x"}},
       {"work", "pending", std::nullopt, false, false, "not_attempted", std::nullopt, "x"}},
  };
  for (const auto& c : cases) {
    put(*state, c.before);
    ASSERT_TRUE(apply_restore_config_from_command(c.command, *state)) << c.label;
    EXPECT_EQ(take(*state), c.after) << c.label;
  }
}

TEST_F(RestoreConfigTest, SavePolicyTextsAreCheckedAndCopied) {
  const std::pair<Json, std::string> copied[] = {
      {"always", "always"}, {"never", "never"}, {nullptr, "auto"}, {5, "auto"}, {"auto", "auto"}};
  for (const auto& [value, policy] : copied) {
    state->restore_save = "never";
    ASSERT_TRUE(apply_restore_config_from_command({{"restoreSave", value}}, *state)) << value;
    EXPECT_EQ(state->restore_save, policy) << value;
  }
  state->restore_save = "auto";
  for (const Json& value : {Json("Always"), Json("")}) {
    auto refused = apply_restore_config_from_command({{"restoreSave", value}, {"restoreKey", "new"}}, *state);
    EXPECT_EQ(refused.error(), "Invalid restore save policy '" + value.get<std::string>() +
                                   "'. Use auto, always, or never.");
    EXPECT_EQ(state->restore_key, std::nullopt);
  }
  EXPECT_EQ(apply_restore_config_from_command({{"restoreKey", "a b"}}, *state).error(),
            "Invalid session name 'a b'. Only alphanumeric characters, hyphens, and underscores are allowed.");
}

TEST_F(RestoreConfigTest, SavesThatWriteNothingReportWhy) {
  struct Case {
    std::optional<std::string> key;
    std::string policy;
    bool failed;
    std::string status;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {std::nullopt, "always", false, "not_configured", std::nullopt},
      {"work", "never", false, "disabled", std::nullopt},
      {"work", "auto", true, "skipped_restore_failed", std::nullopt},
      {"work", "sometimes", true, "invalid_policy", "Invalid restore save policy 'sometimes'. Use auto, always, or never."},
      {"work", "always", true, "no_browser", std::nullopt},
      {"work", "auto", false, "no_browser", std::nullopt},
  };
  for (const auto& c : cases) {
    state->restore_key = c.key;
    state->restore_save = c.policy;
    state->restore_failed = c.failed;
    state->restore_saved_path = "/old/path";
    auto saved = runtime::block_on(rt, auto_save_restore_state(*state));
    EXPECT_EQ(state->save_status, c.status) << c.policy;
    EXPECT_EQ(state->restore_saved_path, std::nullopt);
    if (c.error) {
      EXPECT_EQ(saved.error(), *c.error);
    } else {
      ASSERT_TRUE(saved) << saved.error();
      EXPECT_EQ(*saved, std::nullopt);
    }
  }
}

// The checks against a page of the real browser.
class RestoreChecksTest : public testing::BrowserStateTest {
 protected:
  void SetUp() override {
    server.route("/home", [](const testing::FixtureRequest&) {
      return testing::FixtureResponse::html("<title>Home</title><p>Welcome back</p><script>window.ok = 1</script>");
    });
    ASSERT_NO_FATAL_FAILURE(attach({.chromium = {}, .ensure_page = true}));
    ASSERT_TRUE(runtime::block_on(rt, state->browser->navigate(server.url("/home"), browser::WaitUntil::Load)));
  }

  // Runs the pending checks; the outcome, and how long they took.
  std::chrono::milliseconds validate(std::optional<std::string> url, std::optional<std::string> text,
                                     std::optional<std::string> fn) {
    state->restore_status = "loaded";
    state->restore_validation_pending = true;
    state->restore_check_url = std::move(url);
    state->restore_check_text = std::move(text);
    state->restore_check_fn = std::move(fn);
    const auto started = std::chrono::steady_clock::now();
    runtime::block_on(rt, validate_restore_if_pending(*state));
    EXPECT_FALSE(state->restore_validation_pending);
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  }
};

TEST_F(RestoreChecksTest, ChecksRunOnceInOrderAndRecordTheFirstFailure) {
  const std::string url = server.url("/home");
  struct Case {
    std::optional<std::string> url, text, fn;
    std::string status;
    std::string detail;  // beginning
  };
  const Case cases[] = {
      {"*/home", "Welcome", "window.ok === 1", "loaded", ""},
      {"*/login", "Welcome", std::nullopt, "loaded_but_invalid",
       "restore URL validation failed: '" + url + "' did not match '*/login'"},
      {std::nullopt, "Sign in", "window.ok", "loaded_but_invalid", "Wait timed out after 2000ms"},
      {"*/home", std::nullopt, "window.missing", "loaded_but_invalid", "Wait timed out after 2000ms"},
  };
  for (const auto& c : cases) {
    const auto took = validate(c.url, c.text, c.fn);
    EXPECT_EQ(state->restore_status, c.status) << c.detail;
    EXPECT_EQ(state->restore_failed, c.status != "loaded");
    if (c.detail.empty()) {
      EXPECT_EQ(state->restore_status_detail, std::nullopt);
    } else {
      ASSERT_TRUE(state->restore_status_detail);
      EXPECT_EQ(state->restore_status_detail->rfind(c.detail, 0), 0u) << *state->restore_status_detail;
      // bounded by 2 s, not the 25 s default
      EXPECT_LT(took, corvane::testing::scaled(std::chrono::milliseconds(4000)));
    }
  }
  // A check that is not pending does not run again.
  state->restore_status = "loaded";
  runtime::block_on(rt, validate_restore_if_pending(*state));
  EXPECT_EQ(state->restore_status, "loaded");

  // A smaller default time-out bounds the checks instead.
  state->default_timeout_ms = 300;
  validate(std::nullopt, "Sign in", std::nullopt);
  EXPECT_EQ(state->restore_status_detail, "Wait timed out after 300ms");
}

}  // namespace
}  // namespace corvane::actions
