/*
 * Checks how a read chooses its source: markdown from the page itself, its .md twin, a link found
 * through llms.txt, or the page's own text or HTML. The first tests cover the helpers that build
 * candidate URLs, classify content types and read options from the command's JSON. The fixture
 * tests then run whole reads against a local server and compare source, content and the number of
 * requests, which shows where the chain stopped. The last test converts HTML handed over directly,
 * without a server.
 */
#include "cli/src/read/read_strategy.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "tests/cpp/read/read_support.hpp"

namespace corvane::read::testing {
namespace {

// Serialized URLs compare as plain strings and can be read in a failure message.
std::vector<std::string> texts(const std::vector<url::Url>& urls) {
  std::vector<std::string> out;
  for (const auto& u : urls) out.push_back(url::serialize(u));
  return out;
}

TEST(ReadStrategy, ListsLlmsCandidatesUpToTheRoot) {
  using Texts = std::vector<std::string>;
  // Candidates run from the deepest directory to the root, and the page's own path is treated as a
  // directory first. User info and port are kept, because the file is on the same site; query and
  // fragment belong to the page and are dropped.
  EXPECT_EQ(texts(llms_file_candidates(at("https://u:p@d.test:8/docs/guide?q=1#f"), "llms.txt")),
            (Texts{"https://u:p@d.test:8/docs/guide/llms.txt", "https://u:p@d.test:8/docs/llms.txt",
                   "https://u:p@d.test:8/llms.txt"}));
  // A trailing slash adds no empty level: /docs/ gives two candidates, not three.
  EXPECT_EQ(texts(llms_file_candidates(at("https://d.test/docs/"), "llms-full.txt")),
            (Texts{"https://d.test/docs/llms-full.txt", "https://d.test/llms-full.txt"}));
  EXPECT_EQ(texts(llms_file_candidates(at("https://d.test/"), "llms.txt")), (Texts{"https://d.test/llms.txt"}));
  // The doubled slash stays in the first candidate, but the empty segment gets no candidate of its
  // own.
  EXPECT_EQ(texts(llms_file_candidates(at("https://d.test/a//b"), "llms.txt")),
            (Texts{"https://d.test/a//b/llms.txt", "https://d.test/a/llms.txt", "https://d.test/llms.txt"}));
}

TEST(ReadStrategy, NamesTheMarkdownTwin) {
  struct Case {
    std::string url;
    std::optional<std::string> twin;
  };
  // A trailing slash is dropped before ".md" is added, the root becomes index.md, and the query
  // stays behind the new path. A page that already ends in ".md" has no twin; the test for that is
  // case-sensitive, so "a.MD" still gets one.
  const Case cases[] = {
      {"https://d.test/docs/guide", "https://d.test/docs/guide.md"},
      {"https://d.test/docs/guide/", "https://d.test/docs/guide.md"},
      {"https://d.test/", "https://d.test/index.md"},
      {"https://d.test/a?x=1", "https://d.test/a.md?x=1"},
      {"https://d.test/a.md", std::nullopt},
      {"https://d.test/a.MD", "https://d.test/a.MD.md"},
  };
  for (const auto& c : cases) {
    auto twin = markdown_fallback_url(at(c.url));
    EXPECT_EQ(twin ? std::optional(url::serialize(*twin)) : std::nullopt, c.twin) << c.url;
  }
}

TEST(ReadStrategy, ReadsContentTypes) {
  // The base type is trimmed and lower-cased for comparing.
  EXPECT_EQ(content_type_base(" Text/HTML ; charset=utf-8"), "text/html");
  EXPECT_TRUE(is_markdown_like_content_type("application/markdown"));
  EXPECT_FALSE(is_markdown_content_type("text/x-markdown"));
  EXPECT_TRUE(is_html_content_type("application/xhtml+xml; q"));
  // The message drops the parameters but keeps the server's own spelling, unlike the base type
  // used for comparing.
  EXPECT_EQ(expected_markdown_error(" Text/HTML ; charset=x"), "Expected text/markdown, got Text/HTML");
  EXPECT_EQ(expected_markdown_error(""), "Expected text/markdown, got unknown content type");
}

TEST(ReadOptions, ReadsTheCommandLeniently) {
  // Negative, fractional and non-number timeouts are ignored in favour of the default of 10000 ms.
  for (const Json& timeout : {Json(-5), Json(2.5), Json("100"), Json(nullptr)}) {
    auto options = options_from_command({{"timeout", timeout}});
    ASSERT_TRUE(options);
    EXPECT_EQ(options->timeout_ms, 10000u) << timeout.dump();
  }
  EXPECT_EQ(options_from_command({{"timeout", 1500}})->timeout_ms, 1500u);
  // Zero is a valid integer, so it is reported as an error and does not fall back to the default.
  EXPECT_EQ(options_from_command({{"timeout", 0}}).error(), "Read timeout must be greater than 0");
  EXPECT_EQ(options_from_command({{"llms", "INDEX"}}).error(),
            "Invalid read --llms value 'INDEX': expected index or full");
  // A value of the wrong type counts as not given, whereas an unknown string such as "INDEX" is an
  // error; the names are case-sensitive.
  EXPECT_FALSE(options_from_command({{"llms", 3}})->llms);
  // Headers are stricter: a value that is present but not an object is refused, even null. Inside
  // an object, an entry whose value is not a string is only skipped.
  EXPECT_EQ(options_from_command({{"headers", nullptr}}).error(), "read headers must be a JSON object");
  EXPECT_TRUE(options_from_command({{"headers", {{"n", 1}}}})->headers.empty());
  EXPECT_FALSE(options_from_command({{"raw", "true"}})->raw);
  // An empty filter stays distinct from no filter, as the llms.txt index depends on the
  // difference.
  EXPECT_EQ(options_from_command({{"filter", ""}})->filter, "");
  // Entries that are not strings are skipped, and the others are passed on as written, with case
  // and spaces untouched. A single string in place of a list gives an empty list.
  EXPECT_EQ(options_from_command({{"allowedDomains", {"a", 1, " B "}}})->allowed_domains,
            (std::vector<std::string>{"a", " B "}));
  EXPECT_TRUE(options_from_command({{"allowedDomains", "a"}})->allowed_domains.empty());
}

// A documentation site: /docs/guide in HTML, its twin, an llms.txt.
class ReadSite : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so routes and recorded requests never carry
  // over. The reader is declared after the server and is therefore destroyed before it.
  FixtureServer server;
  Reader reader;
};

TEST_F(ReadSite, PrefersTheMarkdownTwin) {
  server.route("/docs/guide", [](const FixtureRequest&) { return FixtureResponse::html("<h1>Guide</h1>"); });
  server.route("/docs/guide.md", [](const FixtureRequest&) { return typed("# Guide\n\nmd", "text/markdown"); });
  auto read = reader.read({{"url", server.url("/docs/guide")}});
  ASSERT_TRUE(read) << read.error();
  // The whole object is compared, so an added or missing key fails the test. The final URL and
  // content type are those of the twin, while "url" stays the page that was asked for.
  EXPECT_EQ(*read, (Json{{"content", "# Guide\n\nmd"},
                         {"contentType", "text/markdown"},
                         {"finalUrl", server.url("/docs/guide.md")},
                         {"source", "path-markdown"},
                         {"status", 200},
                         {"truncated", false},
                         {"url", server.url("/docs/guide")}}));
}

TEST_F(ReadSite, BuildsTheLlmsIndex) {
  server.route("/docs/llms.txt", [](const FixtureRequest&) {
    return typed("# Docs\n\n- [API reference](api.md)\n- [Guide](guide.md)\n", "text/plain");
  });
  // /docs/x/llms.txt has no route and answers 404, so the search moves up to /docs/llms.txt and
  // ends there, before the root. The filter then drops the Guide link.
  auto read = reader.read({{"url", server.url("/docs/x")}, {"llms", "index"}, {"filter", "API"}});
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ((*read)["content"], fmt::format("# llms.txt\n\nSource: {}\n\n- [API reference]({})",
                                            server.url("/docs/llms.txt"), server.url("/docs/api.md")));
  EXPECT_EQ((*read)["source"], "llms-index");
  EXPECT_EQ((*read)["url"], server.url("/docs/x"));
  EXPECT_EQ(server.count("/docs/x/llms.txt"), 1u);
  EXPECT_EQ(server.count("/llms.txt"), 0u);
}

TEST_F(ReadSite, ReadsLlmsFullFilteredAndIgnoresTheOutline) {
  server.route("/llms-full.txt", [](const FixtureRequest&) {
    return typed("# Intro\nwelcome\n# API\ncalls\n", "text/markdown");
  });
  auto whole = reader.read({{"url", server.url("/a/b")}, {"llms", "full"}, {"outline", true}});
  ASSERT_TRUE(whole) << whole.error();
  // Unfiltered text is passed through byte for byte, including its final newline. Filtering cuts
  // out the section whose heading matches without regard to case, and the newline at its end is
  // lost.
  EXPECT_EQ((*whole)["content"], "# Intro\nwelcome\n# API\ncalls\n");
  EXPECT_EQ((*whole)["source"], "llms-full");
  auto filtered = reader.read({{"url", server.url("/a/b")}, {"llms", "full"}, {"filter", "api"}, {"outline", true}});
  ASSERT_TRUE(filtered) << filtered.error();
  EXPECT_EQ((*filtered)["content"], "# API\ncalls");
  EXPECT_EQ((*filtered)["source"], "llms-full");
  auto none = reader.read({{"url", server.url("/a/b")}, {"llms", "full"}, {"filter", "zzz"}});
  EXPECT_EQ((*none)["content"], "No matching llms-full.txt sections");
}

TEST_F(ReadSite, LlmsFailsWithTheLastStatus) {
  // An HTML answer is not taken as an llms.txt even with status 200, since sites often serve a
  // home page for unknown paths. With both candidates refused, the error carries the last status
  // seen, here 200.
  server.route("/llms.txt", [](const FixtureRequest&) { return FixtureResponse::html("<p>home</p>"); });
  server.route("/d/llms.txt", [](const FixtureRequest&) { return FixtureResponse::html("<p>home</p>"); });
  auto read = reader.read({{"url", server.url("/d/")}, {"llms", "index"}});
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "llms.txt failed with HTTP 200");
  // No route serves llms-full.txt, so the status is 404. requireMd does not change which message
  // is given.
  auto md = reader.read({{"url", server.url("/")}, {"llms", "full"}, {"requireMd", true}});
  ASSERT_FALSE(md);
  EXPECT_EQ(md.error(), "llms-full.txt failed with HTTP 404");
}

TEST_F(ReadSite, RunsTheStrategyChain) {
  server.route("/xmd", [](const FixtureRequest&) { return typed("# x", "text/x-markdown"); });
  server.route("/plain", [](const FixtureRequest&) { return typed("plain text", "text/plain"); });
  server.route("/plain2", [](const FixtureRequest&) { return typed("plain text", "text/plain"); });
  server.route("/plain2.md", [](const FixtureRequest&) { return typed("# twin", "text/markdown"); });
  server.route("/html", [](const FixtureRequest&) {
    return typed("<h2>T</h2><p>a &amp; b</p>", "text/html; charset=ISO-8859-1");
  });
  server.route("/site/page", [](const FixtureRequest&) { return FixtureResponse::html("<p>page</p>"); });
  server.route("/site/llms.txt", [](const FixtureRequest&) { return typed("- [Page](/md/page.md)", "text/plain"); });
  server.route("/md/page.md", [](const FixtureRequest&) { return typed("# From llms", "text/markdown"); });
  server.route("/json", [](const FixtureRequest&) { return typed("{\"a\":1}", "application/json"); });
  server.route("/html2", [](const FixtureRequest&) { return typed("<p>x</p>", "Text/HTML; charset=utf-8"); });
  struct Case {
    Json command;
    std::string expected;  // source and content, or the message
    std::size_t requests;  // made by the read
  };
  // The request counts tell how far each read went. Markdown at once takes one, a twin or plain
  // text two, and a page that falls through takes four: itself, its twin, and llms.txt under its
  // path and at the root. A caller's own Accept, in whatever case, ends the chain after the first
  // request. Outline takes precedence over the filter, and its entries are indented by two spaces
  // for each heading level below the first, so an h2 gives "  - T".
  const Case cases[] = {
      {{{"url", "/xmd"}}, "accept-markdown: # x", 1},
      {{{"url", "/plain"}}, "text: plain text", 2},
      {{{"url", "/plain2"}}, "path-markdown: # twin", 2},
      {{{"url", "/html"}}, "html-fallback: ## T\n\na & b", 4},
      {{{"url", "/site/page"}}, "llms-link: # From llms", 5},
      {{{"url", "/json"}, {"raw", true}}, "raw: {\"a\":1}", 1},
      {{{"url", "/missing"}, {"raw", true}}, "Read failed with HTTP 404", 1},
      {{{"url", "/missing"}}, "Read failed with HTTP 404", 4},
      {{{"url", "/json"}}, "raw: {\"a\":1}", 4},
      {{{"url", "/html2"}, {"requireMd", true}}, "Expected text/markdown, got Text/HTML", 4},
      {{{"url", "/html"}, {"headers", {{"ACCEPT", "text/html"}}}}, "html-fallback: ## T\n\na & b", 1},
      {{{"url", "/html"}, {"outline", true}, {"filter", "t"}},
       fmt::format("html-fallback-outline: # Outline\n\nSource: {}\n\n  - T", server.url("/html")), 4},
      {{{"url", "/html"}, {"filter", "t"}}, "html-fallback-filtered: ## T\n\na & b", 4},
      {{{"url", "/xmd"}, {"outline", true}}, fmt::format("accept-markdown-outline: # Outline\n\nSource: {}\n\n- x",
                                                        server.url("/xmd")), 1},
  };
  for (const auto& c : cases) {
    Json command = c.command;
    // The table holds bare paths because the server's address is known only at run time.
    command["url"] = server.url(command["url"].get<std::string>());
    // The server records requests over the whole table, so each row is measured by the difference.
    std::size_t before = server.requests().size();
    auto read = reader.read(command);
    // Results and errors end up in one string, which lets a row state either outcome in the same
    // field.
    std::string got = read ? fmt::format("{}: {}", (*read)["source"].get<std::string>(),
                                         (*read)["content"].get<std::string>())
                           : read.error();
    EXPECT_EQ(got, c.expected) << command.dump();
    EXPECT_EQ(server.requests().size() - before, c.requests) << command.dump();
  }
  auto html = reader.read({{"url", server.url("/html")}});
  // The content type is returned with its parameters, exactly as the server sent it.
  EXPECT_EQ((*html)["contentType"], "text/html; charset=ISO-8859-1");
  auto linked = reader.read({{"url", server.url("/site/page")}});
  // After a link is followed, finalUrl names the linked document while url still names the page
  // requested.
  EXPECT_EQ((*linked)["finalUrl"], server.url("/md/page.md"));
  EXPECT_EQ((*linked)["url"], server.url("/site/page"));
}

TEST_F(ReadSite, ACallersAcceptIsTheOnlyOne) {
  server.route("/p", [](const FixtureRequest&) { return typed("x", "text/plain"); });
  auto read = reader.read({{"url", server.url("/p")}, {"headers", {{"ACCEPT", "text/plain"}}}});
  ASSERT_TRUE(read) << read.error();
  auto asked = server.requests();
  ASSERT_EQ(asked.size(), 1u);
  int accepts = 0;
  // Both spellings are counted, so a default Accept sent next to the caller's would raise the
  // count to two. The lookup by name further down ignores case.
  for (const auto& [name, value] : asked[0].headers)
    if (name == "Accept" || name == "ACCEPT") ++accepts;
  EXPECT_EQ(accepts, 1);
  EXPECT_EQ(asked[0].header("accept"), "text/plain");
}

TEST_F(ReadSite, RefusesBadUrlsBeforeAnyRequest) {
  EXPECT_EQ(reader.read({{"url", ""}}).error(), "Read URL is empty");
  EXPECT_EQ(reader.read({{"url", "ftp://127.0.0.1/"}}).error(), "Unsupported read URL scheme 'ftp': use http or https");
  // The fragment is part of the URL but must not reach the server; the recorded target ends before
  // the "#". This read is also what puts a request in the list, which back() needs to be
  // non-empty.
  auto fragment = reader.read({{"url", server.url("/missing#part")}, {"raw", true}});
  EXPECT_EQ(fragment.error(), "Read failed with HTTP 404");
  EXPECT_EQ(server.requests().back().target, "/missing");
}

TEST(ReadActiveTab, ConvertsTheHtml) {
  ReadOptions options;
  auto read = read_json_from_active_html("http://p.test/", "<h2>T</h2><p>a &amp; b</p><script>x</script>", options);
  // There was no HTTP response, so the result has no status key, and both URLs are the one passed
  // in.
  EXPECT_EQ(read, (Json{{"content", "## T\n\na & b"},
                        {"contentType", "text/html"},
                        {"finalUrl", "http://p.test/"},
                        {"source", "active-tab-html"},
                        {"truncated", false},
                        {"url", "http://p.test/"}}));
  options.outline = true;
  EXPECT_EQ(read_json_from_active_html("http://p.test/", "<h2>T</h2>", options)["source"], "active-tab-html-outline");
  // The options object is reused, and outline has to be switched off again: left on, it would
  // affect the source name checked next.
  options.outline = false;
  options.raw = true;
  // Raw and filter combine: the markup is filtered as it stands, without conversion, and both show
  // in the source name.
  options.filter = "q";
  auto raw = read_json_from_active_html("http://p.test/", "<p>q</p>", options);
  EXPECT_EQ(raw["source"], "active-tab-raw-filtered");
  EXPECT_EQ(raw["content"], "<p>q</p>");
}

}  // namespace
}  // namespace corvane::read::testing
