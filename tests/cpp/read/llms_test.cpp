/*
 * Checks how an llms.txt file is read: its list-item links are parsed against the file's own URL,
 * duplicates are dropped, and an index is rendered from what is left. Further tests pin down the
 * keys by which a page URL and a link are compared, namely a normalised path, a last segment and a
 * slug of the label. The final test uses such comparisons to find the one link that stands for a
 * target page. Tables of cases hold most of the rules, and each row is independent of the others.
 */
#include "cli/src/read/llms.hpp"

#include <gtest/gtest.h>

#include "tests/cpp/read/read_support.hpp"

namespace corvane::read {
namespace {

using testing::at;

// Joins label and serialized URL into one string, so a single comparison covers both. With the
// default base, a relative "one" lands in /docs/, while "/a" and "../b" land at the root.
std::vector<std::string> links_of(std::string_view text, std::string_view base = "https://d.test/docs/llms.txt") {
  std::vector<std::string> out;
  for (const auto& link : parse_llms_links(text, at(base))) out.push_back(link.label + " -> " + url::serialize(link.url));
  return out;
}

using Links = std::vector<std::string>;

TEST(LlmsLinks, ReadsListItemLinks) {
  struct Case {
    std::string text;
    Links expected;
  };
  // A link counts only in a list item whose marker is followed by a space or, as the last row
  // shows, is followed by something else and yields nothing. The target ends at the first closing
  // parenthesis, so "a(b)c" gives "a(b"; a title after the target and angle brackets around it are
  // dropped. Empty labels, blank targets and URLs that don't parse are left out without an error.
  const Case cases[] = {
      {"- [Guide](guide.md)", {"Guide -> https://d.test/docs/guide.md"}},
      {"- [Other](https://o.test/x)", {"Other -> https://o.test/x"}},
      {"* [A](/a)\n+ [B](../b)", {"A -> https://d.test/a", "B -> https://d.test/b"}},
      {"1. [One](one)\n2) [Two](two)", {"One -> https://d.test/docs/one", "Two -> https://d.test/docs/two"}},
      {"[Bare](bare)", {}},
      {"1.[NoSpace](x)", {}},
      {"1a. [Letter](x)", {}},
      {"    - [Indented](i)", {"Indented -> https://d.test/docs/i"}},
      {"- ![img](i.png) [Link](l)", {"Link -> https://d.test/docs/l"}},
      {"- [A](a) and [B](b) tail", {"A -> https://d.test/docs/a", "B -> https://d.test/docs/b"}},
      {"- [](empty)\n- [E]()\n- [S](   )", {}},
      {"- [T](t \"Title\")", {"T -> https://d.test/docs/t"}},
      {"- [W](<w.md>)", {"W -> https://d.test/docs/w.md"}},
      {"- [lone [ [Real](r)", {"lone [ [Real -> https://d.test/docs/r"}},
      {"- [P](a(b)c)", {"P -> https://d.test/docs/a(b"}},
      {"- [Bad](http://[x)", {}},
      {"-\t[Tab](t)", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(links_of(c.text), c.expected) << c.text;
}

TEST(LlmsLinks, DedupesOnFoldedLabelAndUrl) {
  // Label and URL count together: "GUIDE" falls to the first "Guide" because case is folded and
  // the URL is equal, while another label or another URL keeps its entry. Four links become three,
  // in file order, with the first spelling kept.
  auto links = parse_llms_links("- [Guide](g)\n- [GUIDE](g)\n- [Manual](g)\n- [Guide](h)", at("https://d.test/"));
  dedupe_llms_links(links);
  ASSERT_EQ(links.size(), 3u);
  EXPECT_EQ(links[0].label, "Guide");
  EXPECT_EQ(links[1].label, "Manual");
  EXPECT_EQ(url::serialize(links[2].url), "https://d.test/h");
}

TEST(LlmsIndex, ListsFiltersOrNormalises) {
  const std::string file = "# Docs\n\n- [API reference](api.md)\n- [Guide](guide.md)\n- [Other](https://x.test/API)";
  const std::string source = "http://127.0.0.1:9/docs/llms.txt";
  EXPECT_EQ(*format_llms_index(file, source, std::nullopt),
            "# llms.txt\n\nSource: http://127.0.0.1:9/docs/llms.txt\n\n"
            "- [API reference](http://127.0.0.1:9/docs/api.md)\n- [Guide](http://127.0.0.1:9/docs/guide.md)\n"
            "- [Other](https://x.test/API)");
  // The filter looks at the URL as well as the label: "Other" stays only because its address
  // contains "API".
  EXPECT_EQ(*format_llms_index(file, source, "API"),
            "# llms.txt\n\nSource: http://127.0.0.1:9/docs/llms.txt\n\n"
            "- [API reference](http://127.0.0.1:9/docs/api.md)\n- [Other](https://x.test/API)");
  EXPECT_EQ(*format_llms_index(file, source, "nothing"), "No matching llms.txt links");
  // An empty filter is not a filter that matches nothing; the Guide link, which "API" drops, is
  // still listed.
  EXPECT_EQ(format_llms_index(file, source, "")->find("- [Guide]") != std::string::npos, true);
  // Without links and without a filter the text itself is returned, normalised. Once a filter is
  // given, the same lack of links gives the no-match message instead.
  EXPECT_EQ(*format_llms_index("# Title\n\n\n\nsome   text  \n", source, std::nullopt), "# Title\n\nsome text");
  EXPECT_EQ(*format_llms_index("no links", source, "x"), "No matching llms.txt links");
  // The source must parse, since relative links are resolved against it.
  auto bad = format_llms_index(file, "not a url", std::nullopt);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("Invalid llms.txt URL: ")) << bad.error();
}

TEST(LlmsDocKeys, NormalisesDocumentPaths) {
  struct Case {
    std::string url;
    std::string path;
    std::optional<std::string> segment;
  };
  // The ".md" ending and a final "index" are removed in lower case only, so "Index.md" loses its
  // ending but keeps "/docs/Index". The segment is lower-cased afterwards, which is why the same
  // row expects "index". The root has no segment at all.
  const Case cases[] = {
      {"https://d.test/docs/guide/", "/docs/guide", "guide"}, {"https://d.test/docs/intro.md", "/docs/intro", "intro"},
      {"https://d.test/docs/index.md", "/docs", "docs"},      {"https://d.test/docs/index/", "/docs", "docs"},
      {"https://d.test/index.md", "/", std::nullopt},         {"https://d.test/", "/", std::nullopt},
      {"https://d.test/docs/Index.md", "/docs/Index", "index"}, {"https://d.test/docs/intro.MD", "/docs/intro.MD", "intro.md"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalized_doc_path(at(c.url)), c.path) << c.url;
    EXPECT_EQ(last_doc_segment(at(c.url)), c.segment) << c.url;
  }
  // The key keeps scheme, host and port but not query or fragment. Port 8443 stays; 443 is the
  // default for https and vanishes.
  EXPECT_EQ(doc_match_key(at("https://d.test:8443/a/b.md?x#y")), "https://d.test:8443/a/b");
  EXPECT_EQ(doc_match_key(at("https://d.test:443/a")), "https://d.test/a");
}

TEST(LlmsSlug, FoldsLabels) {
  EXPECT_EQ(slugify_label("Getting Started (part 2)"), "getting-started-part-2");
  EXPECT_EQ(slugify_label("_word_"), "word");
  // The two bytes of a non-ASCII letter act as separators, and they merge with the space after
  // them into one hyphen. A label made only of such bytes gives an empty slug.
  EXPECT_EQ(slugify_label("caf\xC3\xA9 bar"), "caf-bar");
  EXPECT_EQ(slugify_label("\xC3\xA9\xC3\xA9"), "");
}

TEST(LlmsTarget, MatchesExactlyThenByOneSegment) {
  struct Case {
    std::string text;
    std::string target;
    std::string label;  // of the link found, or "none"
  };
  // An exact key match comes first, and there the first of several links wins. Otherwise the
  // target's last segment must equal the link's last segment or its label's slug, on the same
  // origin, and just one link may fit: x/guide.md alone is found for /other/guide, but with
  // y/guide.md beside it neither is. The slug of "my_page" is "my-page", so that label cannot
  // match the segment "my_page", while the URL my_page.md can.
  const Case cases[] = {
      {"- [Guide](guide.md)", "https://d.test/docs/guide", "Guide"},
      {"- [Home](index.md)", "https://d.test/docs/", "Home"},
      {"- [Guide](guide.md?v=1#top)", "https://d.test/docs/guide?x=2", "Guide"},
      {"- [Guide](guide.md)", "http://d.test/docs/guide", "none"},
      {"- [A](x/guide.md)", "https://d.test/other/guide", "A"},
      {"- [A](x/guide.md)\n- [B](y/guide.md)", "https://d.test/other/guide", "none"},
      {"- [A](guide.md)\n- [B](guide)", "https://d.test/docs/guide", "A"},
      {"- [Getting Started](start.md)", "https://d.test/x/getting-started", "Getting Started"},
      {"- [Getting Started](https://e.test/s)", "https://d.test/x/getting-started", "none"},
      {"- [Home](https://d.test/docs/home)", "https://d.test/", "none"},
      {"- [my_page](a.md)", "https://d.test/x/my_page", "none"},
      {"- [Other](my_page.md)", "https://d.test/x/my_page", "Other"},
  };
  const url::Url base = at("https://d.test/docs/llms.txt");
  for (const auto& c : cases) {
    // A missing link is turned into "none", so rows that expect no match go through the same
    // comparison.
    auto link = find_llms_link_for_target(c.text, base, at(c.target));
    EXPECT_EQ(link ? link->label : std::string("none"), c.label) << c.text << " for " << c.target;
  }
}

}  // namespace
}  // namespace corvane::read
