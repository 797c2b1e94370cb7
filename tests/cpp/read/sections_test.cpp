#include "cli/src/read/sections.hpp"

#include "cli/src/read/markdownish.hpp"

#include <gtest/gtest.h>

namespace corvane::read {
namespace {

TEST(MarkdownHeading, RecognisesHeadingLines) {
  struct Case {
    std::string line;
    int level;  // 0: no heading
    std::string text;
  };
  const Case cases[] = {
      {"####### Seven", 0, ""},  {"#Title", 0, ""},         {"   ## Indented", 2, "Indented"},
      {"## Title ##", 2, "Title"}, {"# C#", 1, "C"},         {"######", 0, ""},
      {"###   ", 0, ""},         {"#", 0, ""},              {"plain", 0, ""},
      {"#\tTab", 1, "Tab"},      {"###### Six", 6, "Six"},  {"# a\xC2\xA0", 1, "a"},
  };
  for (const auto& c : cases) {
    auto heading = parse_markdown_heading(c.line);
    if (c.level == 0) {
      EXPECT_FALSE(heading) << c.line;
      continue;
    }
    ASSERT_TRUE(heading) << c.line;
    EXPECT_EQ(heading->level, c.level) << c.line;
    EXPECT_EQ(heading->text, c.text) << c.line;
  }
}

TEST(PageOutline, ListsHeadingsIndentedByLevel) {
  EXPECT_EQ(format_page_outline("# A\ntext\n### B\n", "http://h/p", std::nullopt),
            "# Outline\n\nSource: http://h/p\n\n- A\n    - B");
  EXPECT_EQ(format_page_outline("# API reference\n## Rapid start\n## Other", "s", "api"),
            "# Outline\n\nSource: s\n\n- API reference\n  - Rapid start");
  EXPECT_EQ(format_page_outline("# A\n## B", "s", "zzz"), "No matching headings");
  EXPECT_EQ(format_page_outline("no headings", "s", std::nullopt), "No headings found");
  EXPECT_EQ(format_page_outline("no headings", "s", ""), "No matching headings");
  EXPECT_EQ(format_page_outline("# A\n## B", "s", ""), "# Outline\n\nSource: s\n\n- A\n  - B");
}

// A page's text that would read as a heading is no section of its own.
TEST(PageOutline, ListsOnlyThePagesHeadings) {
  const std::string page = html_to_markdownish(
      "<h1>Syntax</h1><p>Characters from the leftmost such\n<code>#</code> through the end of the line are "
      "ignored.</p><h2>Flags</h2><p>A marker\n<code>-</code> starts a line.</p>");
  EXPECT_EQ(format_page_outline(page, "s", std::nullopt), "# Outline\n\nSource: s\n\n- Syntax\n  - Flags");
  EXPECT_EQ(filter_page_sections(page, "through the end"),
            "# Syntax\n\nCharacters from the leftmost such\n\\# through the end of the line are ignored.");
}

TEST(PageSections, TakesMatchingSectionsOnce) {
  const std::string content = "# Intro\nx\n## Setup\ny\n# Usage\nz";
  struct Case {
    std::string filter;
    std::string expected;
  };
  const Case cases[] = {
      {"setup", "## Setup\ny"},
      {"intro", "# Intro\nx\n## Setup\ny"},
      {"u", "## Setup\ny\n\n# Usage\nz"},
      {"z", "# Usage\nz"},
      {"nothing", "No matching page sections"},
      {"", "# Intro\nx\n## Setup\ny\n\n# Usage\nz"},
      {"SETUP", "## Setup\ny"},
  };
  for (const auto& c : cases) EXPECT_EQ(filter_page_sections(content, c.filter), c.expected) << c.filter;
  EXPECT_EQ(filter_page_sections("before\n# A\n  body  \n\n", "a"), "# A\n  body");
}

TEST(MarkdownSections, MatchesBlocksThenLines) {
  struct Case {
    std::string content;
    std::string filter;
    std::string expected;
  };
  const Case cases[] = {
      {"# One\nalpha\n#hashtag\nbeta\n# Two\ngamma", "beta", "#hashtag\nbeta"},
      {"# One\nalpha\n# Two\ngamma", "ONE", "# One\nalpha"},
      {"# One\nalpha\n# Two\ngamma", "a", "# One\nalpha\n\n# Two\ngamma"},
      {"\n\n# One\nx", "one", "# One\nx"},
      {"# One\nx", "zzz", "none"},
      {"# One\nx", "", "# One\nx"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(filter_markdown_sections(c.content, c.filter, "none"), c.expected) << c.filter;
}

TEST(MarkdownSections, FallsBackToMatchingLines) {
  // A block of white space only is never judged; its lines still are.
  EXPECT_EQ(filter_markdown_sections("   \n\t\n", " ", "none"), "   ");
  // Without headings the page filter takes the text as one block.
  EXPECT_EQ(filter_page_sections("plain x\nother\nmore x", "x"), "plain x\nother\nmore x");
}

}  // namespace
}  // namespace corvane::read
