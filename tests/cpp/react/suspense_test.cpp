// Suspense boundaries: the records, their JSON forms and the analysis report.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "cli/src/native/react/suspense.hpp"
#include "cli/src/native/react/suspense_report.hpp"

namespace corvane::react {
namespace {

// A frame holds function, file, line and column. This one lies in the application's own code.
const std::vector<StackFrame> kAppStack{{"Widget", "/app/src/widget.tsx", 10, 2}};
// Both frames lie under node_modules, so there is no application frame to prefer.
const std::vector<StackFrame> kLibStack{{"inner", "/app/node_modules/lib/a.js", 1, 1},
                                        {"outer", "/app/node_modules/lib/b.js", 2, 2}};

// Builds a suspender with the fields that steer classification. The stack comes before the owner's
// name, so a case without a stack passes {} in its place; the awaiter's fields stay unset.
Suspender suspender(std::string name, std::optional<std::vector<StackFrame>> owner_stack = {},
                    std::optional<std::string> owner_name = {}, std::string description = "") {
  Suspender s;
  s.name = std::move(name);
  s.description = std::move(description);
  s.ownerStack = std::move(owner_stack);
  s.ownerName = std::move(owner_name);
  return s;
}

// The parent is 1, not 0, because a boundary whose parent is 0 counts as the root and is neither
// dynamic nor static. Tests that need a root overwrite the field.
Boundary boundary(std::int64_t id, std::optional<std::string> name, std::vector<Suspender> by = {},
                  bool suspended = false) {
  Boundary b;
  b.id = id;
  b.parentID = 1;
  b.name = std::move(name);
  b.suspendedBy = std::move(by);
  b.isSuspended = suspended;
  return b;
}

// A suspender with the category, score and key it must receive. The key joins category, name, file
// and line, or ends in "unknown" without a frame; suspenders with equal keys fall into one root
// cause.
struct BlockerCase {
  Suspender suspender;
  BlockerCategory category;
  std::int32_t score;
  std::string key;
};

class ActionableBlockers : public ::testing::TestWithParam<BlockerCase> {};

TEST_P(ActionableBlockers, Classified) {
  const auto blocker = build_actionable_blocker(GetParam().suspender);
  EXPECT_EQ(category_label(blocker.category), category_label(GetParam().category));
  EXPECT_EQ(blocker.score, GetParam().score);
  EXPECT_EQ(blocker.key, GetParam().key);
  EXPECT_EQ(blocker.name, GetParam().suspender.name);
}

// An owner's name is worth 4 points: fetchUser rises from 90 to 94 with "Widget". The cache test
// comes before the hook test, since useStoredCache is a cache blocker despite its "use" prefix,
// and it also looks at the description, ignoring case. A stack made up of library frames turns an
// otherwise unknown suspender into a framework one with the low score of 18, and its first frame
// still goes into the key.
INSTANTIATE_TEST_SUITE_P(
    Cases, ActionableBlockers,
    ::testing::Values(
        BlockerCase{suspender("fetchUser", kAppStack), BlockerCategory::server_fetch, 90,
                    "server-fetch:fetchUser:/app/src/widget.tsx:10"},
        BlockerCase{suspender("fetchUser", kAppStack, "Widget"), BlockerCategory::server_fetch, 94,
                    "server-fetch:fetchUser:/app/src/widget.tsx:10"},
        BlockerCase{suspender("useStoredCache"), BlockerCategory::cache, 74, "cache:useStoredCache:unknown"},
        BlockerCase{suspender("loadThing", {}, {}, "Reads the CACHE"), BlockerCategory::cache, 74,
                    "cache:loadThing:unknown"},
        BlockerCase{suspender("UseTrail", kAppStack, "W"), BlockerCategory::client_hook, 100,
                    "client-hook:UseTrail:/app/src/widget.tsx:10"},
        BlockerCase{suspender("useThing"), BlockerCategory::client_hook, 90, "client-hook:useThing:unknown"},
        BlockerCase{suspender("Pantry"), BlockerCategory::request_api, 88, "request-api:Pantry:unknown"},
        BlockerCase{suspender("RSC stream"), BlockerCategory::stream, 60, "stream:RSC stream:unknown"},
        BlockerCase{suspender("thing", kLibStack), BlockerCategory::framework, 18,
                    "framework:thing:/app/node_modules/lib/a.js:1"},
        BlockerCase{suspender("thing", {}, "Awaiter"), BlockerCategory::unknown, 39, "unknown:thing:unknown"}),
    [](const auto& info) { return std::to_string(info.index); });

// With no application frame the first library frame is used, so a result is missing just when the
// stack is absent or empty.
TEST(PreferredFrame, FirstOutsideNodeModules) {
  EXPECT_EQ(pick_preferred_frame(std::nullopt), std::nullopt);
  EXPECT_EQ(pick_preferred_frame(std::vector<StackFrame>{}), std::nullopt);
  EXPECT_EQ(pick_preferred_frame(kLibStack), kLibStack[0]);
  // The application frame is put last, behind two library frames, so taking the first frame would
  // fail.
  auto mixed = kLibStack;
  mixed.push_back(kAppStack[0]);
  EXPECT_EQ(pick_preferred_frame(mixed), kAppStack[0]);
  // the awaiter's stack when the owner has none
  Suspender s = suspender("x");
  s.awaiterStack = kAppStack;
  EXPECT_EQ(build_actionable_blocker(s).preferred_frame, kAppStack[0]);
}

TEST(BoundaryInsights, OrderKindAndNextStep) {
  // score 90 each: the client hooks (priority 7) by name, then the fetch (5); the cache blocker last
  auto b = build_insight(boundary(5, "Box", {suspender("zeta", {}, {}, "cache"), suspender("fetchX", kAppStack),
                                             suspender("useB"), suspender("useA")}));
  ASSERT_EQ(b.blockers.size(), 4u);
  EXPECT_EQ(b.blockers[0].name, "useA");
  EXPECT_EQ(b.blockers[1].name, "useB");
  EXPECT_EQ(b.blockers[2].name, "fetchX");
  EXPECT_EQ(b.blockers[3].name, "zeta");
  // The first blocker after sorting is the primary one, and here the boundary takes over its
  // score.
  EXPECT_EQ(b.primary->name, "useA");
  EXPECT_EQ(b.score, 90);

  // The slashes in the name make this a route segment. It scores 55, although the same suspender
  // scores just 18 as a blocker, so the kind of boundary counts as well.
  auto route = build_insight(boundary(6, "/dashboard/", {suspender("thing", kLibStack)}));
  EXPECT_EQ(kind_label(route.kind), "route-segment");
  EXPECT_EQ(route.score, 55);

  // The same hook leads to different advice by kind of boundary: a route segment is pointed to
  // standby.tsx, an explicit Suspense to moving the hook into a smaller part.
  auto hooked = build_insight(boundary(7, "/shop/", {suspender("useNavigator")}));
  EXPECT_NE(hooked.next_step.find("standby.tsx"), std::string::npos);
  Boundary owned = boundary(8, "Plain", {suspender("useNavigator")});
  // The boundary's own name says nothing about Suspense; the owner's name is what makes it
  // explicit.
  owned.owners.push_back(Owner{"MySuspenseWrapper", {}, {}});
  auto explicit_one = build_insight(owned);
  EXPECT_EQ(kind_label(explicit_one.kind), "explicit-suspense");
  EXPECT_TRUE(explicit_one.next_step.starts_with("Push the hook-using client UI"));

  // Being suspended without a known suspender gives no primary blocker, hence a score of 0 and the
  // general advice.
  auto empty = build_insight(boundary(9, {}, {}, true));
  EXPECT_EQ(empty.score, 0);
  EXPECT_EQ(empty.next_step, "No primary blocker was identified. Inspect the boundary source and owner chain directly.");
  Boundary unknown = boundary(10, {}, {suspender("thing")});
  // When React reports why it could not name the suspender, that reason is quoted in the advice,
  // even though a blocker of unknown category is present.
  unknown.unknownSuspenders = "production build (no debug info)";
  EXPECT_EQ(build_insight(unknown).next_step,
            "React could not identify the suspender (production build (no debug info)). Investigate the nearest "
            "user-owned owner or awaiter frame.");
}

// Insights whose primary blockers share a key form one group. Both groups hold two boundaries, so
// the score decides: 2 x 90 = 180 goes before 2 x 35 = 70, although the weaker pair came first.
// Labels keep the input order, and a boundary without a name is labelled by its id, such as
// boundary-1.
TEST(RootCauses, GroupedAndRankedByCountTimesScore) {
  std::vector<BoundaryInsight> insights;
  for (int id = 1; id <= 2; ++id) insights.push_back(build_insight(boundary(id, {}, {suspender("thing")})));  // 35
  insights.push_back(build_insight(boundary(3, "Hot", {suspender("fetchIt", kAppStack)})));                  // 90
  insights.push_back(build_insight(boundary(4, "Cold", {suspender("fetchIt", kAppStack)})));
  insights.push_back(build_insight(boundary(5, "Bare")));  // no primary: in no group
  const auto groups = build_root_causes(insights);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].name, "fetchIt");
  EXPECT_EQ(groups[0].count, 2u);
  EXPECT_EQ(groups[0].labels, (std::vector<std::string>{"Hot", "Cold"}));
  EXPECT_EQ(groups[1].labels, (std::vector<std::string>{"boundary-1", "boundary-2"}));
  // product 90 before product 80
  const auto single = build_root_causes({build_insight(boundary(1, {}, {suspender("fetchA", kAppStack)}))});
  EXPECT_EQ(single[0].score, 90);
}

// There are 16 distinct files: 15 sources named once each and "(unknown)", which the last
// boundary's three owners name three times. The higher count puts it first although it is met
// last, and the cut at 12 then leaves room for f00 to f10. Two-digit numbers make alphabetical and
// input order agree.
TEST(FilesToRead, CountedAndCutAtTwelve) {
  std::vector<Boundary> boundaries;
  for (int i = 0; i < 15; ++i) {
    Boundary b = boundary(i + 2, fmt::format("B{}", i), {}, true);
    b.jsxSource = SourceLocation{fmt::format("/src/f{:02}.tsx", i), 1, 1};
    for (int k = 0; k < (i == 14 ? 3 : 0); ++k) b.owners.push_back(Owner{"O", {}, SourceLocation{"(unknown)", 0, 0}});
    boundaries.push_back(std::move(b));
  }
  const auto report = analyze_boundaries(boundaries);
  ASSERT_EQ(report.files_to_read.size(), 12u);
  EXPECT_EQ(report.files_to_read[0], "(unknown)");
  EXPECT_EQ(report.files_to_read[1], "/src/f00.tsx");
  EXPECT_EQ(report.files_to_read[11], "/src/f10.tsx");
}

TEST(SuspenseReport, EscapeCell) {
  // Every pipe gets its own backslash, since a bare one would end the Markdown table cell.
  // Backslashes already in the text are left as they are.
  EXPECT_EQ(escape_cell("a|b||c"), "a\\|b\\|\\|c");
  EXPECT_EQ(escape_cell("plain \\ text"), "plain \\ text");
}

TEST(SuspenseReport, EmptyAndStaticOnly) {
  EXPECT_EQ(format_suspense_report({}, false), "# Suspense Boundary Analysis\n# 0 boundaries: 0 dynamic holes, 0 static\n");
  Boundary root = boundary(1, "root");
  // A parent of 0 marks the root, which is left out of the counts: three boundaries go in and the
  // heading says 2.
  root.parentID = 0;
  Boundary shell = boundary(2, "Shell");
  shell.jsxSource = SourceLocation{"/src/shell.tsx", 4, 7};
  EXPECT_EQ(format_suspense_report({root, shell, boundary(3, {})}, false),
            "# Suspense Boundary Analysis\n# 2 boundaries: 0 dynamic holes, 2 static\n\n"
            "## Static (not suspended)\n  Shell at /src/shell.tsx:4:7\n  (unnamed)");
  // With the flag set, the heading says that static boundaries are hidden instead of counting
  // them.
  EXPECT_EQ(format_suspense_report({shell}, true),
            "# Suspense Boundary Analysis\n"
            "# 0 dynamic holes (static boundaries hidden; pass without --only-dynamic to see them)\n");
}

TEST(SuspenseReport, Sections) {
  // Not marked as suspended, yet counted as a dynamic hole because it has a suspender. The pipe in
  // its name must be escaped in the table and stay bare in the summary and the root causes.
  Boundary piped = boundary(4, "A|B", {suspender("fetchIt", kAppStack, "Widget")});
  piped.owners.push_back(Owner{"Page", {}, SourceLocation{"/app/src/page.tsx", 3, 1}});
  // The unnamed boundary is the opposite case: suspended without suspenders, it is dynamic too and
  // gets a table row, but it adds no root cause. The third is static and appears in the last
  // section alone.
  const std::string report = format_suspense_report({piped, boundary(5, {}, {}, true), boundary(6, "Still")}, false);
  EXPECT_EQ(report,
            "# Suspense Boundary Analysis\n"
            "# 3 boundaries: 2 dynamic holes, 1 static\n"
            "\n"
            "## Summary\n"
            "- Top actionable hole: A|B - fetchIt (server-fetch)\n"
            "- Suggested next step: Push the request-bound async work into a smaller leaf or split static siblings "
            "out of this boundary.\n"
            "- Most common root cause: fetchIt (server-fetch) affecting 1 boundary\n"
            "\n"
            "## Quick Reference\n"
            "| Boundary | Type | Primary blocker | Source | Suggested next step |\n"
            "| --- | --- | --- | --- | --- |\n"
            "| A\\|B | component | fetchIt (server-fetch) | /app/src/widget.tsx:10 | Push the request-bound async "
            "work into a smaller leaf or split static siblings out of this boundary. |\n"
            "| (unnamed) | component | unknown | unknown | No primary blocker was identified. Inspect the boundary "
            "source and owner chain directly. |\n"
            "\n"
            "## Files to Read\n"
            "- /app/src/widget.tsx\n"
            "- /app/src/page.tsx\n"
            "\n"
            "## Root Causes\n"
            "- fetchIt (server-fetch) at /app/src/widget.tsx:10 - affects 1 boundary\n"
            "  next step: Split static shell content from data widgets, then push the fetch into smaller Suspense "
            "leaves or cache it.\n"
            "  boundaries: A|B\n"
            "\n"
            "## Static (not suspended)\n"
            "  Still");
}

TEST(Boundaries, ReadAndWritten) {
  // Frames and sources are arrays here, with the function name first in a frame. The unknown key
  // "extra" is ignored, and the optional fields left out, such as the name, must be accepted.
  auto read = parse_boundaries(Json::parse(R"([{"id":3,"parentID":1,"isSuspended":true,"environments":["Server"],
      "suspendedBy":[{"name":"f","description":"","duration":4,"ownerStack":[["fn","/a.js",1,2]]}],
      "owners":[{"name":"App","source":["/a.js",5,6]}],"jsxSource":["/a.js",7,8],"extra":1}])"));
  ASSERT_TRUE(read) << read.error();
  ASSERT_EQ(read->size(), 1u);
  const auto& b = (*read)[0];
  EXPECT_TRUE(is_dynamic(b));
  EXPECT_EQ(b.jsxSource, (SourceLocation{"/a.js", 7, 8}));
  // Written back, absent optional fields appear as explicit nulls and the unknown key is gone, so
  // the output is not a copy of the input.
  EXPECT_EQ(boundary_json(b),
            Json::parse(R"({"id":3,"parentID":1,"name":null,"isSuspended":true,"environments":["Server"],
      "suspendedBy":[{"name":"f","description":"","duration":4,"env":null,"ownerName":null,
                      "ownerStack":[["fn","/a.js",1,2]],"awaiterName":null,"awaiterStack":null}],
      "unknownSuspenders":null,"owners":[{"name":"App","env":null,"source":["/a.js",5,6]}],"jsxSource":["/a.js",7,8]})"));
  EXPECT_FALSE(is_dynamic(boundary(2, "x")));
  EXPECT_TRUE(is_static(boundary(2, "x")));
  // Even a suspended root is neither dynamic nor static, so the two tests are not opposites of
  // each other.
  Boundary root = boundary(1, "r", {}, true);
  root.parentID = 0;
  EXPECT_FALSE(is_dynamic(root) || is_static(root));

  // The first input lacks isSuspended, and the second gives a fractional line number in its
  // source. One bad boundary refuses the whole list.
  for (const char* bad : {R"([{"id":3,"parentID":1,"environments":[],"suspendedBy":[],"owners":[]}])",
                          R"([{"id":3,"parentID":1,"isSuspended":false,"environments":[],"suspendedBy":[],
                               "owners":[],"jsxSource":["/a.js",1.5,2]}])"}) {
    auto refused = parse_boundaries(Json::parse(bad));
    ASSERT_FALSE(refused) << bad;
    EXPECT_TRUE(refused.error().starts_with("Failed to parse suspense boundaries: ")) << refused.error();
  }
}

}  // namespace
}  // namespace corvane::react
