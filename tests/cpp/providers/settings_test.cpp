/*
 * Pins down how provider settings are read from text: decimal numbers, on/off environment
 * variables, address parts and ids taken from JSON. Each test feeds literal inputs to one or two
 * helpers and compares the results. A refused number or id comes back as nullopt, while an unset
 * or non-UTF-8 switch takes the caller's fallback.
 */
#include "cli/src/native/providers/settings.hpp"

#include <gtest/gtest.h>

#include "tests/support/scoped_env.hpp"

namespace corvane::providers {
namespace {

TEST(Settings, UnsignedDecimals) {
  // 18446744073709551615 is the largest 64-bit unsigned value, so one more must be refused rather
  // than wrap to 0.
  const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
      {"5", 5},
      {"+5", 5},
      {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", std::nullopt},
      {"-5", std::nullopt},
      {"5s", std::nullopt},
      {" 5", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"++5", std::nullopt},
  };
  for (auto [text, expected] : cases) EXPECT_EQ(parse_u64(text), expected) << text;
}

TEST(Settings, SwitchesAndFallbacks) {
  testing::ScopedEnv env;
  env.unset("CORVANE_TEST_SWITCH");
  EXPECT_TRUE(switch_setting("CORVANE_TEST_SWITCH", true));
  EXPECT_FALSE(switch_setting("CORVANE_TEST_SWITCH", false));
  const std::pair<const char*, bool> cases[] = {{"1", true}, {"TRUE", true}, {"true", true}, {"yes", false},
                                                {"0", false}, {"", false},    {"2", false}};
  for (auto [value, expected] : cases) {
    env.set("CORVANE_TEST_SWITCH", value);
    // The fallback is the opposite of the expected result, so a set value that was ignored would
    // fail here: "yes" and "" count as off, not as unset.
    EXPECT_EQ(switch_setting("CORVANE_TEST_SWITCH", !expected), expected) << value;
  }
  env.set("CORVANE_TEST_SWITCH", "\xff");
  EXPECT_TRUE(switch_setting("CORVANE_TEST_SWITCH", true));  // not valid UTF-8: unset
}

TEST(Settings, AddressParts) {
  EXPECT_EQ(without_trailing_slashes("https://h//"), "https://h");
  EXPECT_EQ(without_trailing_slashes("https://h"), "https://h");
  EXPECT_EQ(percent_encode("a/b c&d=e~f-g_h.i%"), "a%2Fb%20c%26d%3De~f-g_h.i%25");
  // é is two bytes in UTF-8, and each byte is escaped on its own.
  EXPECT_EQ(percent_encode("\xc3\xa9"), "%C3%A9");
}

TEST(Settings, IdsAsText) {
  const std::pair<json::Json, std::optional<std::string>> cases[] = {
      {json::Json("s-1"), "s-1"}, {json::Json(7), "7"},         {json::Json(""), std::nullopt},
      {json::Json(nullptr), std::nullopt}, {json::Json::array(), std::nullopt},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(id_text(&value), expected) << json::dump(value);
  EXPECT_EQ(id_text(nullptr), std::nullopt);
}

}  // namespace
}  // namespace corvane::providers
