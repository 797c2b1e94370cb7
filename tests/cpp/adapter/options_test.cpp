/*
 * Checks how browser options given as JSON text become typed options, and which values the engine
 * then accepts. Parsing keeps an absent value apart from a given zero or false, because later
 * steps fall back to an environment variable or a default only when nothing was given. Error texts
 * are compared in full, including line and column. The tests that use environment variables change
 * state shared by the whole process, so they have to clear it again.
 */
#include "adapter/options.hpp"

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "cli/src/native/actions/state.hpp"
#include "tests/support/scoped_env.hpp"

namespace corvane::adapter {
namespace {

TEST(NativeOptions, AbsentTextGivesDefaults) {
  auto options = parse_native_options(std::nullopt);
  ASSERT_TRUE(options.has_value());
  EXPECT_FALSE(options->autosave_interval_ms);
  EXPECT_FALSE(dashboard_enabled(options->dashboard));
  EXPECT_FALSE(options->engine.session);
}

TEST(NativeOptions, ReadsEveryKey) {
  // The last key is unknown and holds nested values; the text must still parse, so unknown keys
  // are skipped whatever their shape.
  auto options = parse_native_options(R"({
    "autosave_interval_ms": 0, "dashboard": {"port": 4848, "cli_version": " 1.2 "},
    "session": "s", "restore_key": "k", "restore_save": "never", "restore_check_url": "u",
    "restore_check_text": "t", "restore_check_fn": "f", "namespace": "ns", "default_timeout_ms": 0,
    "allowed_domains": "a.com", "engine": "lightpanda", "action_policy": "/p.json",
    "confirm_actions": ["click"], "no_auto_dialog": true, "unknown": [1, {"x": 2}]})");
  ASSERT_TRUE(options.has_value()) << options.error();
  // Zero has to survive as a given value: an absent interval would let the environment variable
  // decide, as the interval cases further down show.
  EXPECT_EQ(options->autosave_interval_ms, 0u);
  EXPECT_TRUE(dashboard_enabled(options->dashboard));
  EXPECT_EQ(dashboard_port(options->dashboard), 4848);
  // The spaces around the version are kept, so the parser does not trim strings.
  EXPECT_EQ(dashboard_cli_version(options->dashboard), " 1.2 ");
  const EngineOptions& e = options->engine;
  EXPECT_EQ(e.session, "s");
  EXPECT_EQ(e.restore_key, "k");
  EXPECT_EQ(e.restore_save, "never");
  EXPECT_EQ(e.restore_check_url, "u");
  EXPECT_EQ(e.restore_check_text, "t");
  EXPECT_EQ(e.restore_check_fn, "f");
  EXPECT_EQ(e.namespace_name, "ns");
  EXPECT_EQ(e.default_timeout_ms, 0u);
  EXPECT_EQ(e.allowed_domains, "a.com");
  EXPECT_EQ(e.engine, "lightpanda");
  EXPECT_EQ(e.action_policy, "/p.json");
  EXPECT_EQ(e.confirm_actions, std::vector<std::string>{"click"});
  EXPECT_EQ(e.no_auto_dialog, true);
}

TEST(NativeOptions, NullMeansAbsent) {
  // An explicit null must read the same as a missing key, for a string, an untagged choice and a
  // list alike.
  auto options = parse_native_options(R"({"session": null, "dashboard": null, "confirm_actions": null})");
  ASSERT_TRUE(options.has_value()) << options.error();
  EXPECT_FALSE(options->engine.session);
  EXPECT_FALSE(options->dashboard);
  EXPECT_FALSE(options->engine.confirm_actions);
}

TEST(NativeOptions, DashboardSwitch) {
  struct Case {
    const char* dashboard;
    bool on;
  };
  // An object turns the dashboard on by its mere presence, even when empty; only "enabled": false
  // inside it turns it off. Unknown keys within the object are ignored too.
  const Case cases[] = {
      {"true", true},
      {"false", false},
      {"null", false},
      {R"({})", true},
      {R"({"port": 9})", true},
      {R"({"enabled": false, "port": 9})", false},
      {R"({"enabled": true, "other": "x"})", true},
  };
  for (const auto& c : cases) {
    auto options = parse_native_options(std::string(R"({"dashboard": )") + c.dashboard + "}");
    ASSERT_TRUE(options.has_value()) << c.dashboard << ": " << options.error();
    EXPECT_EQ(dashboard_enabled(options->dashboard), c.on) << c.dashboard;
  }
}

TEST(NativeOptions, RefusesMalformedText) {
  struct Case {
    const char* text;
    const char* error;
  };
  // The column is part of the contract and depends on the kind of error. In {"session": 5} the
  // digit is character 13, so a wrong scalar reports its own end. A repeated key reports the end
  // of its second name, character 26, before its value is read. A sequence where a string belongs
  // reports the character before the bracket, column 20 for allowed_domains. The dashboard cases
  // report the closing brace after the value.
  const Case cases[] = {
      {"", "invalid native options JSON: EOF while parsing a value at line 1 column 0"},
      {"null", "invalid native options JSON: invalid type: null, expected struct NativeBrowserOptions at line 1 column 4"},
      {"[]", "invalid native options JSON: invalid type: sequence, expected struct NativeBrowserOptions at line 1 column 0"},
      {R"({"session": "a", "session": "b"})", "invalid native options JSON: duplicate field `session` at line 1 column 26"},
      {R"({"session": 5})", "invalid native options JSON: invalid type: integer `5`, expected a string at line 1 column 13"},
      {R"({"confirm_actions": "click"})", "invalid native options JSON: invalid type: string \"click\", expected a sequence at line 1 column 27"},
      {R"({"allowed_domains": ["a"]})", "invalid native options JSON: invalid type: sequence, expected a string at line 1 column 20"},
      {R"({"default_timeout_ms": -1})", "invalid native options JSON: invalid value: integer `-1`, expected u64 at line 1 column 25"},
      {R"({"default_timeout_ms": 1.5})", "invalid native options JSON: invalid type: floating point `1.5`, expected u64 at line 1 column 26"},
      {R"({"dashboard": "yes"})", "invalid native options JSON: data did not match any variant of untagged enum DashboardOption at line 1 column 20"},
      {R"({"dashboard": {"port": 65536}})", "invalid native options JSON: data did not match any variant of untagged enum DashboardOption at line 1 column 30"},
      {R"({} x)", "invalid native options JSON: trailing characters at line 1 column 4"},
  };
  for (const auto& c : cases) {
    auto options = parse_native_options(c.text);
    // ASSERT rather than EXPECT, since error() below may be read only when there is no value.
    ASSERT_FALSE(options.has_value()) << c.text;
    EXPECT_EQ(options.error(), c.error) << c.text;
  }
}

class AutosaveInterval : public ::testing::Test {
 protected:
  // The variable belongs to the whole process, so it is removed after the test even when a fatal
  // failure ends it early; otherwise later tests would see the last value.
  void TearDown() override { unsetenv("CORVANE_AUTOSAVE_INTERVAL_MS"); }
};

TEST_F(AutosaveInterval, OptionThenVariableThenDefault) {
  struct Case {
    std::optional<std::uint64_t> option;
    const char* variable;
    std::uint64_t interval;
  };
  // The option wins even when it is 0, so {0, "5000"} gives 0. The variable counts only if all of
  // it is digits after an optional plus sign: "+250" gives 250, while "12a", " 5" and "+" fall
  // back to 30000. The largest 64-bit value is accepted, and the one after it falls back instead
  // of wrapping to 0.
  const Case cases[] = {
      {std::nullopt, nullptr, 30000},
      {0, "5000", 0},
      {7, nullptr, 7},
      {std::nullopt, "5000", 5000},
      {std::nullopt, "+250", 250},
      {std::nullopt, "0", 0},
      {std::nullopt, "", 30000},
      {std::nullopt, "12a", 30000},
      {std::nullopt, "-5", 30000},
      {std::nullopt, " 5", 30000},
      {std::nullopt, "1e3", 30000},
      {std::nullopt, "+", 30000},
      {std::nullopt, "18446744073709551616", 30000},
      {std::nullopt, "18446744073709551615", 18446744073709551615ull},
  };
  for (const auto& c : cases) {
    // Each case either sets or removes the variable, so the value from the previous case cannot
    // leak in.
    if (c.variable) setenv("CORVANE_AUTOSAVE_INTERVAL_MS", c.variable, 1);
    else unsetenv("CORVANE_AUTOSAVE_INTERVAL_MS");
    EXPECT_EQ(autosave_interval_ms(c.option), c.interval) << (c.variable ? c.variable : "(unset)");
  }
}

// A restore key that cannot name a state file is refused when the engine is
// made, from the options and from the environment alike.
TEST(NativeOptions, ARestoreKeyMustNameAFile) {
  // Each key with the rule it breaks.
  const char* letters = "Only alphanumeric characters, hyphens, and underscores are allowed.";
  const char* length = "A session name must not be empty, \".\" or \"..\", hold \"/\", \"\\\" or NUL, or be longer than "
                       "200 bytes.";
  // The explicit length 3 keeps the NUL inside the key, where a plain literal would end at "a".
  // The key of 300 letters has only allowed characters, so it reaches the length rule.
  const std::pair<std::string, const char*> invalid[] = {
      {"../x", letters}, {"a/b", letters}, {std::string("a\0b", 3), letters}, {"a b", letters},
      {std::string(300, 'k'), length}};
  for (const auto& [key, rule] : invalid) {
    SCOPED_TRACE(key);
    const std::string message = fmt::format("Invalid session name '{}'. {}", key, rule);
    EngineOptions options;
    options.restore_key = key;
    auto made = configure(std::move(options));
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), message);
    // An environment value ends at its first NUL, so this key would arrive as plain "a", which is
    // a valid name; it can be tried only through the options.
    if (key.find('\0') != std::string::npos) continue;
    corvane::testing::ScopedEnv env("CORVANE_SESSION_NAME", key);
    auto from_env = configure({});
    ASSERT_FALSE(from_env);
    EXPECT_EQ(from_env.error(), message);
  }
  // The last key is exactly 200 bytes long, the greatest length that the rule allows.
  for (const std::string& key : std::vector<std::string>{"work", "Konto_2-a", std::string(200, 'k')}) {
    EngineOptions options;
    options.restore_key = key;
    EXPECT_TRUE(configure(std::move(options))) << key;
  }
  corvane::testing::ScopedEnv empty("CORVANE_SESSION_NAME", "");
  EXPECT_TRUE(configure({}));  // an empty key is no key
}

}  // namespace
}  // namespace corvane::adapter
