/*
 * Sets one environment variable to a range of spellings and reads each through five flag rules and
 * a presence check, so that the rules can be compared row by row; a second test covers the
 * splitting of lists.
 */
#include "cli/src/util/env.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace corvane::env {
namespace {

constexpr const char* kVar = "CORVANE_TEST_SWITCH";

struct SwitchCase {
  const char* value;  // nullptr: unset
  bool exact, yes, not_false, true_ci, set_not_false;
};

TEST(EnvRules, EachRuleReadsTheValueItsOwnWay) {
  // The rules part at the edges: "TRUE" fails flag_exact but passes flag_true_ci, and "on" passes
  // only flag_not_false and flag_set_not_false. When the variable is unset, flag_not_false and
  // flag_true_ci return the `true` passed as their second argument.
  const SwitchCase cases[] = {
      {nullptr, false, false, true, true, false},
      {"", false, false, false, false, true},
      {"1", true, true, true, true, true},
      {"true", true, true, true, true, true},
      {"TRUE", false, false, true, true, true},
      {"yes", false, true, true, false, true},
      {"no", false, false, false, false, false},
      {"No", false, false, false, false, false},
      {"0", false, false, false, false, false},
      {"False", false, false, false, false, false},
      {"on", false, false, true, false, true},
  };
  for (const auto& c : cases) {
    if (c.value) setenv(kVar, c.value, 1); else unsetenv(kVar);
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    EXPECT_EQ(flag_exact(kVar), c.exact);
    EXPECT_EQ(flag_yes(kVar), c.yes);
    EXPECT_EQ(flag_not_false(kVar, true), c.not_false);
    EXPECT_EQ(flag_true_ci(kVar, true), c.true_ci);
    EXPECT_EQ(flag_set_not_false(kVar), c.set_not_false);
    EXPECT_EQ(present(kVar), c.value != nullptr);
  }
  // The environment belongs to the whole process, so the last row's value must not stay behind.
  unsetenv(kVar);
}

TEST(EnvRules, ListsAreSplitTrimmedAndEmptyItemsDropped) {
  using V = std::vector<std::string>;
  EXPECT_EQ(split_list(" a, b ,,c,"), (V{"a", "b", "c"}));
  // A newline separates items only when the second argument is true; here it stays inside "a\nb".
  EXPECT_EQ(split_list("a\nb,c"), (V{"a\nb", "c"}));
  EXPECT_EQ(split_list("a\n b ,c\n\n", true), (V{"a", "b", "c"}));
  EXPECT_EQ(split_list(""), V{});
}

}  // namespace
}  // namespace corvane::env
