// The render profile's records and its text report.

#include <gtest/gtest.h>

#include "cli/src/native/react/render_profile.hpp"

namespace corvane::react {
namespace {

// Builds a record whose numbers agree with each other: one of the renders is the mount and the
// rest are re-renders, and self time is half the total. A count of 3 and a total of 12.34 thus
// give 2 re-renders and 6.17ms of self time.
RenderedComponent component(std::string name, double total, std::int64_t count = 1, ChangeCounts summary = {},
                            std::vector<Change> changes = {}) {
  RenderedComponent c;
  c.name = std::move(name);
  c.count = count;
  c.mounts = 1;
  c.reRenders = count - 1;
  c.instanceCount = 1;
  c.totalTime = total;
  c.selfTime = total / 2;
  c.domMutations = 1;
  c.changes = std::move(changes);
  c.changeSummary = std::move(summary);
  return c;
}

// The render totals are fixed at 3, 1 and 2 whatever the components hold, so the report's heading
// can't be checked against its rows.
RendersData data_of(std::vector<RenderedComponent> components) {
  RendersData data;
  data.elapsed = 5;
  data.fps = {60, 58, 61, 0};
  data.totalRenders = 3;
  data.totalMounts = 1;
  data.totalReRenders = 2;
  // The size has to be taken before the vector is moved from on the next line.
  data.totalComponents = static_cast<std::int64_t>(components.size());
  data.components = std::move(components);
  return data;
}

// Splits at newlines and keeps the piece after the last one, even when it is empty, so an empty
// text gives one empty line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t at; (at = text.find('\n', start)) != std::string::npos; start = at + 1)
    lines.push_back(text.substr(start, at - start));
  lines.push_back(text.substr(start));
  return lines;
}

// The totals are not zero here, so it is the empty component list that selects the short message.
TEST(RendersReport, NothingCaptured) { EXPECT_EQ(format_renders_report(data_of({})), "(no renders captured)"); }

TEST(RendersReport, HeaderTableAndDetails) {
  // Five changes, of which two reach the details: the mount and parent entries are left out, and
  // the second change of hook #0 (1 -> 2) is dropped because that hook is already shown with 0 ->
  // 1. The label has no next value and prints as "?".
  auto counter = component("Counter", 12.34, 3, {{"mount", 1}, {"state (hook #0)", 2}},
                           {{"mount", {}, {}, {}},
                            {"state", "hook #0", "0", "1"},
                            {"state", "hook #0", "1", "2"},
                            {"props", "label", "\"a\"", std::nullopt},
                            {"parent", "App", {}, {}}});
  // A total time of 0 prints as "-" in both time columns, and an empty summary as "-" for the
  // reason. With nothing but a parent change, Idle gets no entry in the details.
  auto idle = component("Idle", 0, 1, {}, {{"parent", "App (mount)", {}, {}}});
  const std::string report = format_renders_report(data_of({counter, idle}));
  EXPECT_EQ(report,
            "# Render Profile - 5s recording\n"
            "# 3 renders (1 mounts + 2 re-renders) across 2 components\n"
            "# FPS: avg 60, min 58, max 61, drops (<30fps): 0\n"
            "\n"
            "## Components by total render time\n"
            "| Component | Insts | Mounts | Re-renders | Total    | Self     | DOM   | Top change reason          |\n"
            "| --------- | ----- | ------ | ---------- | -------- | -------- | ----- | -------------------------- |\n"
            "| Counter   |     1 |      1 |          2 |  12.34ms |   6.17ms |   1/3 | state (hook #0)            |\n"
            "| Idle      |     1 |      1 |          0 |        - |        - |   1/1 | -                          |\n"
            "\n"
            "## Change details (prev -> next)\n"
            "  Counter\n"
            "    state (hook #0): 0 -> 1\n"
            "    props.label: \"a\" -> ?");
}

// The starts of the first table row and of the header line, enough to see how wide the name column
// came out.
struct WidthCase {
  std::string name;
  std::string row_start;
  std::string header_start;
};

class RendersReportWidth : public ::testing::TestWithParam<WidthCase> {};

TEST_P(RendersReportWidth, NameColumn) {
  const auto lines = lines_of(format_renders_report(data_of({component(GetParam().name, 1)})));
  ASSERT_GE(lines.size(), 8u);
  EXPECT_EQ(lines[7].substr(0, GetParam().row_start.size()), GetParam().row_start);
  EXPECT_EQ(lines[5].substr(0, GetParam().header_start.size()), GetParam().header_start);
}

// The name column is never narrower than the word "Component", 9 characters, and grows with a
// longer name: 22 characters in the second case.
INSTANTIATE_TEST_SUITE_P(Cases, RendersReportWidth,
                         ::testing::Values(WidthCase{"Short", "| Short     |", "| Component | Insts"},
                                         WidthCase{"AVeryLongComponentName", "| AVeryLongComponentName |",
                                                   "| Component              | Insts"},
                                         // width in bytes, padding in characters
                                         WidthCase{"Zähler", "| Zähler    |", "| Component | Insts"}),
                         [](const auto& info) { return std::to_string(info.index); });

TEST(RendersReport, CutsAtFiftyRowsAndWritesFloats) {
  std::vector<RenderedComponent> many;
  for (int i = 0; i < 53; ++i) many.push_back(component("C" + std::to_string(i), 100 - i));
  auto data = data_of(std::move(many));
  // The sum is not exactly 0.3 in binary floating point, so the heading must show the digits that
  // read back as the same double.
  data.elapsed = 0.1 + 0.2;
  const auto lines = lines_of(format_renders_report(data));
  EXPECT_EQ(lines[0], "# Render Profile - 0.30000000000000004s recording");
  // Seven lines come before the rows, then 50 rows and the closing line that counts the 3 left
  // out. No component has changes, so no details follow.
  EXPECT_EQ(lines.size(), 7u + 50u + 1u);
  EXPECT_EQ(lines.back(), "... and 3 more");
  EXPECT_EQ(lines[7], "| C0        |     1 |      1 |          0 |    100ms |     50ms |   1/1 | -                          |");
  // Large values are written out in full, without an exponent.
  data.elapsed = 1e21;
  EXPECT_EQ(lines_of(format_renders_report(data))[0], "# Render Profile - 1000000000000000000000s recording");
}

// OnlyMount comes first but has no change worth a detail entry, and it must not use up one of the
// fifteen places: P0 to P14 are listed and P15 is not. A change without a name prints empty
// parentheses.
TEST(RendersReport, DetailsOfTheFirstFifteenWithOwnChanges) {
  std::vector<RenderedComponent> many;
  many.push_back(component("OnlyMount", 9, 1, {}, {{"mount", {}, {}, {}}}));
  for (int i = 0; i < 20; ++i)
    many.push_back(component("P" + std::to_string(i), 8, 1, {}, {{"context", std::nullopt, "1", "2"}}));
  const std::string report = format_renders_report(data_of(std::move(many)));
  EXPECT_EQ(report.find("  OnlyMount\n"), std::string::npos);
  EXPECT_NE(report.find("  P14\n    context (): 1 -> 2"), std::string::npos);
  EXPECT_EQ(report.find("  P15\n"), std::string::npos);
}

TEST(RendersData, Reads) {
  // The raw string needs its own delimiter J, because the key "state (hook #0)" contains a
  // parenthesis followed by a quote, which would end a plain raw literal.
  auto data = parse_renders_data(Json::parse(R"J({"elapsed":1.5,"fps":{"avg":1,"min":0,"max":2,"drops":1},
      "totalRenders":2,"totalMounts":1,"totalReRenders":1,"totalComponents":1,
      "components":[{"name":"A","count":2,"mounts":1,"reRenders":1,"instanceCount":2,"totalTime":0.5,"selfTime":0,
                     "domMutations":1,"changes":[{"type":"mount"},{"type":"state","name":"hook #0","prev":"0","next":"1"}],
                     "changeSummary":{"state (hook #0)":1,"mount":1}}]})J"));
  ASSERT_TRUE(data) << data.error();
  ASSERT_EQ(data->components.size(), 1u);
  const auto& a = data->components[0];
  EXPECT_EQ(a.totalTime, 0.5);
  EXPECT_EQ(a.changes[1].next, "1");
  // The JSON gives the state entry first, yet the result equals counts that list the mount first.
  EXPECT_EQ(a.changeSummary, (ChangeCounts{{"mount", 1}, {"state (hook #0)", 1}}));
}

struct BadRenders {
  const char* json;
  const char* message;
};

class RendersDataRefuses : public ::testing::TestWithParam<BadRenders> {};

// The whole message is compared, so the wording of a refusal is part of what callers can rely on.
TEST_P(RendersDataRefuses, WithReason) {
  auto data = parse_renders_data(Json::parse(GetParam().json));
  ASSERT_FALSE(data);
  EXPECT_EQ(data.error(), GetParam().message);
}

// The elapsed time may be fractional, as the reading test shows with 1.5, but the fps values must
// be integers. A missing field is named in the message, and a root that is not an object is
// refused as well.
INSTANTIATE_TEST_SUITE_P(
    Cases, RendersDataRefuses,
    ::testing::Values(
        BadRenders{R"({"elapsed":1})", "Failed to parse renders data: missing field `fps`"},
        BadRenders{R"({"elapsed":1,"fps":{"avg":1.5,"min":0,"max":2,"drops":1}})",
                   "Failed to parse renders data: invalid type: floating point `1.5`, expected i64"},
        BadRenders{"5", "Failed to parse renders data: invalid type: integer `5`, expected struct RendersData"}),
    [](const auto& info) { return std::to_string(info.index); });

}  // namespace
}  // namespace corvane::react
