// The line diff of two snapshot texts: counts and the unified diff text.

#include <gtest/gtest.h>

#include <string>

#include "cli/src/native/diff/line_diff.hpp"
#include "cli/src/native/diff/snapshot_diff.hpp"

namespace corvane::diff {
namespace {

// One row of the diff table: two inputs, the exact diff text and the three line counts expected
// with it.
struct DiffCase {
  const char* name;
  std::string before;
  std::string after;
  // Empty when the inputs are equal; the two header lines are then left out as well.
  std::string diff;
  std::uint64_t additions;
  std::uint64_t removals;
  // Counts kept lines of the whole text, not just those shown as context: the middle insertion
  // expects 10 although its hunk prints six.
  std::uint64_t unchanged;
};

void PrintTo(const DiffCase& c, std::ostream* out) { *out << c.name; }

// "l1\n" .. "l{n}\n".
std::string numbered(int from, int to) {
  // Both ends are included, and a start above the end gives an empty string. numbered(6, 10)
  // continues numbered(1, 5), which lets a row splice a line in between.
  std::string text;
  for (int i = from; i <= to; ++i) text += "l" + std::to_string(i) + "\n";
  return text;
}

class DiffSnapshots : public ::testing::TestWithParam<DiffCase> {};

// The counts are checked apart from the text because they also cover lines outside the hunks.
TEST_P(DiffSnapshots, CountsAndWritesTheUnifiedDiff) {
  const DiffCase& c = GetParam();
  const SnapshotDiffResult result = diff_snapshots(c.before, c.after);
  EXPECT_EQ(result.diff, c.diff);
  EXPECT_EQ(result.additions, c.additions);
  EXPECT_EQ(result.removals, c.removals);
  EXPECT_EQ(result.unchanged, c.unchanged);
  // The flag has no column of its own: it must agree with the counts, so a single addition or
  // removal sets it.
  EXPECT_EQ(result.changed, c.additions + c.removals != 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DiffSnapshots,
    ::testing::Values(
        DiffCase{"identical_counts_lines", "a\nb\nc", "a\nb\nc", "", 0, 0, 3},
        DiffCase{"identical_with_final_feed", "a\nb\n", "a\nb\n", "", 0, 0, 2},
        DiffCase{"both_empty", "", "", "", 0, 0, 0},
        DiffCase{"one_line_each_without_endings", "old", "new",
                 "--- before\n+++ after\n@@ -1 +1 @@\n-old\n\\ No newline at end of file\n"
                 "+new\n\\ No newline at end of file\n",
                 1, 1, 0},
        DiffCase{"from_empty", "", "a\nb",
                 "--- before\n+++ after\n@@ -0,0 +1,2 @@\n+a\n+b\n\\ No newline at end of file\n", 2, 0, 0},
        DiffCase{"to_empty", "a\n", "", "--- before\n+++ after\n@@ -1 +0,0 @@\n-a\n", 0, 1, 0},
        DiffCase{"insert_in_the_middle_with_context", numbered(1, 10),
                 numbered(1, 5) + "new\n" + numbered(6, 10),
                 "--- before\n+++ after\n@@ -3,6 +3,7 @@\n l3\n l4\n l5\n+new\n l6\n l7\n l8\n", 1, 0, 10},
        DiffCase{"removal_at_the_start", numbered(1, 5), numbered(2, 5),
                 "--- before\n+++ after\n@@ -1,4 +1,3 @@\n-l1\n l2\n l3\n l4\n", 0, 1, 4},
        DiffCase{"change_replaces_lines_removals_first", "a\nb\nc\n", "a\nx\nc\n",
                 "--- before\n+++ after\n@@ -1,3 +1,3 @@\n a\n-b\n+x\n c\n", 1, 1, 2},
        // Six kept lines between two changes: one hunk; seven: two.
        DiffCase{"changes_six_apart_share_a_hunk", "a\n" + numbered(1, 6) + "b\n", "A\n" + numbered(1, 6) + "B\n",
                 "--- before\n+++ after\n@@ -1,8 +1,8 @@\n-a\n+A\n l1\n l2\n l3\n l4\n l5\n l6\n-b\n+B\n", 2, 2,
                 6},
        DiffCase{"changes_seven_apart_split", "a\n" + numbered(1, 7) + "b\n", "A\n" + numbered(1, 7) + "B\n",
                 "--- before\n+++ after\n@@ -1,4 +1,4 @@\n-a\n+A\n l1\n l2\n l3\n"
                 "@@ -6,4 +6,4 @@\n l5\n l6\n l7\n-b\n+B\n",
                 2, 2, 7},
        DiffCase{"last_line_gains_its_ending", "a\nb", "a\nb\n",
                 "--- before\n+++ after\n@@ -1,2 +1,2 @@\n a\n-b\n\\ No newline at end of file\n+b\n", 1, 1, 1},
        DiffCase{"carriage_returns_end_lines", "a\r\nb\rc", "a\r\nb\rd",
                 "--- before\n+++ after\n@@ -1,3 +1,3 @@\n a\r\n b\r-c\n\\ No newline at end of file\n"
                 "+d\n\\ No newline at end of file\n",
                 1, 1, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SplitLines, KeepsEachEnding) {
  // "\r\n" is one ending, not two, while a lone "\r" also ends a line. The blank line survives as
  // "\n", and the last line is kept without an ending. The elements are views and own no
  // characters.
  EXPECT_EQ(split_lines("a\r\nb\rc\n\nd"), (std::vector<std::string_view>{"a\r\n", "b\r", "c\n", "\n", "d"}));
  // Empty text has no lines, rather than one empty line; the "0,0" ranges and the zero counts of
  // the both_empty case agree with this.
  EXPECT_TRUE(split_lines("").empty());
}

TEST(DiffText, CountsWithoutTheDiff) {
  // "a" is kept, "b" goes, and "c" and "d" come in: one unchanged, one removal, two additions. The
  // removals appear a second time under "deletions", so both keys must hold the same number.
  EXPECT_EQ(diff_text("a\nb", "a\nc\nd"),
            json::Json({{"identical", false}, {"additions", 2}, {"removals", 1}, {"deletions", 1},
                        {"unchanged", 1}, {"changed", true}}));
  // A single line without an ending still counts as one unchanged line.
  EXPECT_EQ(diff_text("same", "same"),
            json::Json({{"identical", true}, {"additions", 0}, {"removals", 0}, {"deletions", 0},
                        {"unchanged", 1}, {"changed", false}}));
}

}  // namespace
}  // namespace corvane::diff
