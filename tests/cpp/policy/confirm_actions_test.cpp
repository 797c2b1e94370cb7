/*
 * Turns a comma-separated list into the set of action names that need confirmation. Entries are
 * trimmed, lower-cased and merged, blank ones are dropped, and a list with nothing left gives no
 * set at all. The same rules hold for the list in CORVANE_CONFIRM_ACTIONS.
 */
#include "cli/src/native/policy/confirm_actions.hpp"

#include <gtest/gtest.h>

#include "tests/support/scoped_env.hpp"

namespace corvane::policy {
namespace {

// Lower-casing reaches beyond ASCII, as É shows.
TEST(ConfirmActions, ParsesTrimmedLowerCaseNames) {
  struct Case {
    const char* list;
    std::set<std::string, std::less<>> names;  // empty: no set
  } cases[] = {
      {" Navigate , CLICK,,click ,  ", {"click", "navigate"}},
      {"tab_new", {"tab_new"}},
      {"ÉVAL", {"éval"}},
      {"", {}},
      {" , ,", {}},
  };
  for (const auto& c : cases) {
    auto set = ConfirmActions::parse(c.list);
    if (c.names.empty()) {
      EXPECT_FALSE(set.has_value()) << c.list;
    } else {
      ASSERT_TRUE(set.has_value()) << c.list;
      EXPECT_EQ(set->names(), c.names) << c.list;
    }
  }
}

// Only letter case is forgiven in the name asked about: a leading space or a missing last letter
// is no match.
TEST(ConfirmActions, MatchesNamesInAnyLetterCase) {
  auto set = ConfirmActions::parse("Navigate,fill");
  ASSERT_TRUE(set.has_value());
  for (const char* name : {"navigate", "NAVIGATE", "Fill", "fill"}) EXPECT_TRUE(set->requires_confirmation(name)) << name;
  for (const char* name : {"click", "navigat", " navigate", ""}) EXPECT_FALSE(set->requires_confirmation(name)) << name;
}

TEST(ConfirmActions, FromEnvironment) {
  corvane::testing::ScopedEnv env;
  env.unset("CORVANE_CONFIRM_ACTIONS");
  EXPECT_FALSE(ConfirmActions::from_env().has_value());
  env.set("CORVANE_CONFIRM_ACTIONS", "");
  EXPECT_FALSE(ConfirmActions::from_env().has_value());
  env.set("CORVANE_CONFIRM_ACTIONS", "Eval, ,COOKIES_SET");
  auto set = ConfirmActions::from_env();
  ASSERT_TRUE(set.has_value());
  EXPECT_EQ(set->names(), (std::set<std::string, std::less<>>{"cookies_set", "eval"}));
}

}  // namespace
}  // namespace corvane::policy
