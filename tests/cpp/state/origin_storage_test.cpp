// What a page reports of its storage and which origins a frame tree names.

#include <gtest/gtest.h>

#include "cli/src/native/state/origin_storage.hpp"

namespace corvane::state {
namespace {

TEST(FrameOrigins, WalksTheTreeAndSkipsOpaqueOrigins) {
  auto tree = json::parse(R"({"frame":{"url":"http://a.test/p/q?x=1#f"},"childFrames":[
      {"frame":{"url":"http://b.test:8081/inner"},"childFrames":[{"frame":{"url":"https://c.test:443/"}}]},
      {"frame":{"url":"about:blank"}},
      {"frame":{"url":"data:text/html,x"}},
      {"frame":{"url":"not a url"}},
      {"frame":{}},
      {"childFrames":5}]})");
  ASSERT_TRUE(tree);
  std::set<std::string> origins{"http://kept.test"};
  collect_frame_origins(*tree, origins);
  EXPECT_EQ(origins, (std::set<std::string>{"http://a.test", "http://b.test:8081", "https://c.test", "http://kept.test"}));
}

struct ReportCase {
  const char* name;
  const char* report;
  bool record;
  std::size_t local;
  std::size_t session;
};

class OriginReport : public ::testing::TestWithParam<ReportCase> {};

TEST_P(OriginReport, BecomesARecordWithTheAreasThatRead) {
  const auto& c = GetParam();
  auto value = json::parse(c.report);
  ASSERT_TRUE(value);
  auto record = parse_origin_storage(*value);
  ASSERT_EQ(record.has_value(), c.record);
  if (!record) return;
  EXPECT_EQ(record->localStorage.size(), c.local);
  EXPECT_EQ(record->session_entries().size(), c.session);
}

INSTANTIATE_TEST_SUITE_P(
    Reports, OriginReport,
    ::testing::Values(
        ReportCase{"both", R"({"origin":"http://a","localStorage":[{"name":"k","value":"v"}],"sessionStorage":[["s","1"]]})", true, 1, 1},
        ReportCase{"entry_without_value", R"({"origin":"http://a","localStorage":[{"name":"k"}],"sessionStorage":[{"name":"s","value":"1"}]})", true, 0, 1},
        ReportCase{"areas_missing", R"({"origin":"http://a"})", true, 0, 0},
        ReportCase{"area_not_a_list", R"({"origin":"http://a","localStorage":{"k":"v"}})", true, 0, 0},
        ReportCase{"null_origin", R"({"origin":"null","localStorage":[{"name":"k","value":"v"}]})", false, 0, 0},
        ReportCase{"empty_origin", R"({"origin":"","localStorage":[]})", false, 0, 0},
        ReportCase{"not_an_object", R"([1])", false, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OriginRoot, EndsInOneSlash) {
  EXPECT_EQ(origin_root("http://a.test"), "http://a.test/");
  EXPECT_EQ(origin_root("http://a.test/"), "http://a.test/");
  EXPECT_EQ(origin_root("http://a.test//"), "http://a.test/");
}

}  // namespace
}  // namespace corvane::state
