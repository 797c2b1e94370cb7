// The vitals answer built from what the page collected.

#include <gtest/gtest.h>

#include "cli/src/native/actions/vitals/vitals_command.hpp"

namespace corvane::actions {
namespace {

// Takes the times, label parts and color as Json rather than typed values, so a test can pass text
// or null where the page would normally give a number or string.
Json mark(std::string label, Json start, Json end, Json track, Json group, Json color) {
  return Json{{"label", std::move(label)}, {"startTime", std::move(start)}, {"endTime", std::move(end)},
              {"track", std::move(track)}, {"trackGroup", std::move(group)}, {"color", std::move(color)}};
}

// With nothing collected each key is still present: the missing measurements are null, the lists
// are empty and the shift score is 0.0 rather than null.
TEST(VitalsSummary, NothingCollected) {
  EXPECT_EQ(vitals_summary(Json{{"cwv", Json::object()}, {"timing", Json::array()}, {"ttfb", nullptr}}, "u"),
            (Json{{"url", "u"}, {"ttfb", nullptr}, {"lcp", nullptr},
                  {"cls", Json{{"score", 0.0}, {"entries", Json::array()}}}, {"fcp", nullptr}, {"inp", nullptr},
                  {"hydration", nullptr}, {"phases", Json::array()}, {"hydratedComponents", Json::array()}}));
}

TEST(VitalsSummary, RoundsShiftsAndKeepsPageValues) {
  // The score 0.12346 + 0.1 = 0.22346 comes out as 0.22, while the entry's own 0.1235 passes
  // through unrounded. Text where a number belongs, as in "slow", becomes null.
  Json cwv{{"cls", 0.12346 + 0.1}, {"clsEntries", Json::array({Json{{"value", 0.1235}}})}, {"fcp", 12.5},
           {"inp", "slow"}, {"lcp", Json{{"startTime", 3}}}};
  Json summary = vitals_summary(Json{{"cwv", cwv}, {"ttfb", 1.25}}, "");
  EXPECT_EQ(summary["cls"], (Json{{"score", 0.22}, {"entries", cwv["clsEntries"]}}));
  EXPECT_EQ(summary["fcp"], 12.5);
  EXPECT_EQ(summary["inp"], nullptr);
  EXPECT_EQ(summary["ttfb"], 1.25);
  EXPECT_EQ(summary["lcp"], cwv["lcp"]);
}

TEST(VitalsSummary, SchedulerPhasesHydrationAndComponents) {
  const std::string scheduler = "Scheduler \u269b", components = "Components \u269b";
  Json timing = Json::array({
      mark("Render", 1, 2.006, "", scheduler, ""),
      mark("Hydrated", 10, 20, "", scheduler, ""),
      mark("Hydrated", 5, 15, "", scheduler, ""),
      mark("Same", 7, 7, "", scheduler, ""),          // no length: ignored
      mark("A", 0, 5, components, "", "tertiary"),
      mark("B", 0, 12, components, "", "tertiary-dark"),
      mark("C", 1, 6, components, "", "tertiary-light"),
      mark("D", 0, 50, components, "", "primary"),     // not hydration
      mark("E", 0, 50, components, "", nullptr),       // no color
      mark("F", "x", 3, components, "", "tertiary"),   // start counts as 0
  });
  Json summary = vitals_summary(Json{{"cwv", Json::object()}, {"timing", timing}}, "");
  ASSERT_EQ(summary["phases"].size(), 3u);
  // Times are rounded to two decimals: 2.006 gives 2.01, and the length 1.006 gives 1.01.
  EXPECT_EQ(summary["phases"][0], (Json{{"label", "Render"}, {"startTime", 1.0}, {"endTime", 2.01},
                                        {"duration", 1.01}}));
  // The two "Hydrated" marks, 10 to 20 and 5 to 15, merge into one span from the earliest start to
  // the latest end. "Render" does not count, or the start would be 1.
  EXPECT_EQ(summary["hydration"], (Json{{"startTime", 5.0}, {"endTime", 20.0}, {"duration", 15.0}}));
  std::vector<std::string> order;
  for (const auto& c : summary["hydratedComponents"]) order.push_back(c["name"].get<std::string>());
  // Longest first: B lasts 12, A and C both 5, F 3. The tie keeps the order of the input, so the
  // sort has to be stable.
  EXPECT_EQ(order, (std::vector<std::string>{"B", "A", "C", "F"}));
}

}  // namespace
}  // namespace corvane::actions
