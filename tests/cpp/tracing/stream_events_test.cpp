// The trace events a trace stream's text holds.

#include <gtest/gtest.h>

#include "cli/src/native/tracing/tracing.hpp"

namespace corvane::tracing {
namespace {

using json::Json;

struct StreamCase {
  const char* name;
  std::string text;
  Json events;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in place of the raw
// bytes.
void PrintTo(const StreamCase& c, std::ostream* out) { *out << c.name; }

class StreamEvents : public ::testing::TestWithParam<StreamCase> {};

TEST_P(StreamEvents, ReadsTheWholeTextOrEachLine) {
  // The entry already in the list must survive, since the function appends to what it is given.
  std::vector<Json> events{Json("kept")};
  append_stream_events(GetParam().text, events);
  Json expected = Json::array({"kept"});
  for (const auto& event : GetParam().events) expected.push_back(event);
  EXPECT_EQ(Json(events), expected);
}

// The "lines" text is not one JSON value, so it is read line by line: the first line gives 1 and
// 2, "not json" and the blank line give nothing, the object without traceEvents counts as an event
// itself, and [3] is added as an array, not unpacked.
INSTANTIATE_TEST_SUITE_P(
    Table, StreamEvents,
    ::testing::Values(
        StreamCase{"one_object", R"({"traceEvents":[{"ph":"X"},{"ph":"B"}],"metadata":{}})",
                   Json::array({{{"ph", "X"}}, {{"ph", "B"}}})},
        StreamCase{"one_value_without_events", R"({"other":1})", Json::array()},
        StreamCase{"lines", "{\"traceEvents\":[1,2]}\r\nnot json\n{\"ph\":\"I\"}\n\n[3]",
                   Json::array({1, 2, {{"ph", "I"}}, Json::array({3})})},
        StreamCase{"empty", "", Json::array()}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProfilerCategories, FifteenDefaults) {
  const auto names = default_profiler_categories();
  ASSERT_EQ(names.size(), 15u);
  EXPECT_EQ(names.front(), "devtools.timeline");
  EXPECT_EQ(names.back(), "toplevel");
}

}  // namespace
}  // namespace corvane::tracing
