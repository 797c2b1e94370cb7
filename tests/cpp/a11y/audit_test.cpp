// The audit's pure parts: tag lists, the page expressions it builds (one
// library copy each, values spliced as JSON), the frame-owner expression and
// the reading of the page's answer.

#include <gtest/gtest.h>

#include "cli/src/native/a11y/audit.hpp"

namespace corvane::a11y {
namespace {

// Counts occurrences that do not overlap, since each search resumes behind the last match. The
// part must not be empty, or the search would never move on.
std::size_t count_of(std::string_view text, std::string_view part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

TEST(AuditTags, SplitTrimmedAndKeptInOrder) {
  struct Case {
    const char* tags;
    std::vector<std::string> values;
  };
  const Case cases[] = {
      {"wcag2a, , best-practice ,wcag2a", {"wcag2a", "best-practice", "wcag2a"}},
      {" , ,,", {}},
      {"", {}},
      {"\u00a0wcag2aa\u3000,\u2003", {"wcag2aa"}},
      {"a b", {"a b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(tag_values(c.tags), c.values) << c.tags;
}

TEST(AuditExpressions, CarryTheLibraryOnceAndTheirValuesAsJson) {
  const std::string_view library = axe_source();
  // The exact size catches a truncated or altered copy. Changing the library means changing this
  // number and the version strings in this test.
  ASSERT_EQ(library.size(), 572599u);
  ASSERT_TRUE(library.starts_with("/*! axe v4.12.1"));

  // A selector that spells a placeholder stays a plain string.
  const std::string partial =
      partial_expression({"wcag2a", "x\"y"}, std::string("__PRELUDE__ \"quoted\""), std::nullopt, true);
  EXPECT_EQ(count_of(partial, "/*! axe v4.12.1"), 1u);
  // Leaves 8000 bytes for everything around the library, far less than a second copy would take.
  EXPECT_LT(partial.size(), library.size() + 8000);
  EXPECT_NE(partial.find(R"(const tags = ["wcag2a","x\"y"];)"), std::string::npos);
  EXPECT_NE(partial.find(R"(const selector = "__PRELUDE__ \"quoted\"";)"), std::string::npos);
  EXPECT_NE(partial.find("const frameContext = null;"), std::string::npos);
  EXPECT_NE(partial.find("options.iframes = false;"), std::string::npos);
  EXPECT_TRUE(partial.starts_with("(() => {"));

  const Json context = Json::parse(R"({"include": [["#a"]], "exclude": []})");
  const std::string child = partial_expression({}, std::nullopt, context, true);
  // The keys come out sorted, so exclude stands before include although the parsed text has them
  // the other way round.
  EXPECT_NE(child.find(R"(const frameContext = {"exclude":[],"include":[["#a"]]};)"), std::string::npos);
  EXPECT_NE(child.find("const selector = null;"), std::string::npos);
  EXPECT_NE(child.find("const tags = [];"), std::string::npos);

  // One report expression and what it must contain. Only the row that finishes partial results
  // with a selector expects iframes to be switched off; the two rows that run in one go expect
  // null for the partials.
  struct Case {
    std::string expression;
    bool iframes_off;
    const char* partials;
  };
  const Json partials = Json::parse(R"([{"frames": []}, false])");
  const Case reports[] = {
      {finish_expression(partials, {}, std::nullopt), false, R"(const partials = [{"frames":[]},false];)"},
      {finish_expression(partials, {}, std::string("main")), true, R"(const partials = [{"frames":[]},false];)"},
      {run_expression({}, std::string("main")), false, "const partials = null;"},
      {run_expression({}, std::nullopt), false, "const partials = null;"},
  };
  for (const auto& c : reports) {
    EXPECT_EQ(count_of(c.expression, "/*! axe v4.12.1"), 1u);
    EXPECT_EQ(c.expression.find("options.iframes = false;") != std::string::npos, c.iframes_off) << c.partials;
    EXPECT_NE(c.expression.find(c.partials), std::string::npos);
    EXPECT_NE(c.expression.find(R"(const version = "4.12.1";)"), std::string::npos);
  }
}

TEST(AuditExpressions, FrameOwnerNeedsASelectorPath) {
  auto owner = frame_owner_expression(Json::parse(R"({"selector": ["#outer", ["#host", "iframe"]]})"));
  ASSERT_TRUE(owner);
  EXPECT_NE(owner->find(R"(const path = ["#outer",["#host","iframe"]];)"), std::string::npos);
  // An empty path, a path that is not an array, a missing key and a null entry all give no
  // expression.
  for (const char* entry : {R"({"selector": []})", R"({"selector": "iframe"})", R"({})", "null"})
    EXPECT_FALSE(frame_owner_expression(Json::parse(entry))) << entry;
}

TEST(AuditResult, TheAnswerMustBeJsonText) {
  // This Json is a string value that holds JSON text, not a parsed object; the function under test
  // does the parsing.
  auto parsed = parse_audit_result(Json(R"({"partial": {"frames": []}})"));
  ASSERT_TRUE(parsed);
  EXPECT_EQ((*parsed)["partial"]["frames"], Json::array());
  // An object is refused as well, even though it would need no parsing: only a string counts as an
  // answer.
  for (const Json& value : {Json(5), Json(nullptr), Json::object()}) {
    auto refused = parse_audit_result(value);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "a11y returned non-string value");
  }
  auto invalid = parse_audit_result(Json("{nope"));
  ASSERT_FALSE(invalid);
  EXPECT_TRUE(invalid.error().starts_with("a11y returned invalid JSON: ")) << invalid.error();
}

}  // namespace
}  // namespace corvane::a11y
