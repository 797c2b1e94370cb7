// Reference attributes taken out of snapshot text before comparing.

#include <gtest/gtest.h>

#include <string>

#include "cli/src/native/diff/snapshot_diff.hpp"

namespace corvane::diff {
namespace {

struct ComparisonCase {
  const char* name;
  // Raw snapshot text, with several lines where a case needs them.
  std::string text;
  std::string expected;
};

// googletest finds this overload by argument-dependent lookup and shows the case name on failure;
// without it the parameter would be dumped as raw bytes.
void PrintTo(const ComparisonCase& c, std::ostream* out) { *out << c.name; }

class ComparisonText : public ::testing::TestWithParam<ComparisonCase> {};

TEST_P(ComparisonText, DropsOnlyReferenceItems) {
  EXPECT_EQ(snapshot_comparison_text(GetParam().text), GetParam().expected);
}

// An item goes when it is exactly "ref=e" plus digits, inside a bracket that follows a space and
// lies outside quotes. Items part at comma and space: "[level=2, ref=e3]" keeps "[level=2]", while
// "[ref=e1,level=2]" is a single item and stays whole. A bracket left empty goes together with the
// space before it. A bracket that does not close on its line is copied, and the next line is still
// handled. The case names become test name suffixes, so they must be unique and hold just letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, ComparisonText,
    ::testing::Values(
        ComparisonCase{"lone_reference_goes_with_its_space", "- button \"Save\" [ref=e12]", "- button \"Save\""},
        ComparisonCase{"reference_among_attributes", "- heading \"Title\" [level=2, ref=e3]", "- heading \"Title\" [level=2]"},
        ComparisonCase{"reference_first", "- checkbox [ref=e7, checked]", "- checkbox [checked]"},
        ComparisonCase{"followed_by_a_value", "- textbox \"Email\" [ref=e4]: hi", "- textbox \"Email\": hi"},
        ComparisonCase{"every_line", "- list:\n  - listitem [ref=e1]\n  - listitem [ref=e22]\n",
                       "- list:\n  - listitem\n  - listitem\n"},
        ComparisonCase{"quoted_name_keeps_brackets", "- link \"see [ref=e1]\" [ref=e2]", "- link \"see [ref=e1]\""},
        ComparisonCase{"escaped_quote_stays_quoted", R"(- button "a\" [ref=e1]" [ref=e9])", R"(- button "a\" [ref=e1]")"},
        ComparisonCase{"bare_prefix_kept", "- x [ref=e]", "- x [ref=e]"},
        ComparisonCase{"trailing_non_digit_kept", "- x [ref=e1a]", "- x [ref=e1a]"},
        ComparisonCase{"no_space_before_bracket", "- x[ref=e1]", "- x[ref=e1]"},
        ComparisonCase{"at_the_start", "[ref=e1]", "[ref=e1]"},
        ComparisonCase{"unclosed_on_its_line", "- x [ref=e1\n- y [ref=e2]", "- x [ref=e1\n- y"},
        ComparisonCase{"comma_without_space_is_one_item", "- x [ref=e1,level=2]", "- x [ref=e1,level=2]"},
        ComparisonCase{"nested_bracket_contents_copied", "- x [a [ref=e1]]", "- x [a]"},
        ComparisonCase{"empty", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ComparisonText, RenumberedReferencesCompareEqual) {
  // The two texts differ solely in their reference numbers, e1 to e41 and e2 to e42, so a raw line
  // diff would report both lines as changed.
  const std::string first = "- heading \"Items\" [level=1, ref=e1]\n- button \"Add\" [ref=e2]";
  const std::string second = "- heading \"Items\" [level=1, ref=e41]\n- button \"Add\" [ref=e42]";
  const auto result = diff_snapshots(snapshot_comparison_text(first), snapshot_comparison_text(second));
  EXPECT_FALSE(result.changed);
  // Counted in lines: once the references are gone, the heading and the button line both match.
  EXPECT_EQ(result.unchanged, 2u);
}

}  // namespace
}  // namespace corvane::diff
