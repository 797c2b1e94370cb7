/*
 * Runs reads against local fixture servers to check the transport side: redirects, the body limit,
 * timeouts, headers and the rules on which hosts may be reached. A test sets up routes, sends a
 * command through the reader, then compares the resulting JSON or error with the requests the
 * servers recorded. The recorded requests matter as much as the result, because several rules
 * demand that a refused read sends nothing. The connection tests also replace the client's check
 * for internal addresses, so that one loopback server can stand for a public site.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "tests/cpp/read/read_support.hpp"
#include "tests/support/time_scale.hpp"

namespace corvane::read::testing {
namespace {

using namespace std::chrono_literals;

TEST(ReadFetch, FollowsTenRedirectsAndRefusesTheEleventh) {
  FixtureServer server;
  // Routes /r0 to /r10 each point to the next. The redirect set for /r10 is replaced by content a
  // few lines down, so the first read follows ten redirects, from /r0 through /r9.
  for (int i = 0; i < 11; ++i)
    server.route(fmt::format("/r{}", i), [&server, i](const FixtureRequest&) {
      return FixtureResponse::redirect(server.url(fmt::format("/r{}", i + 1)));
    });
  server.route("/r11", [](const FixtureRequest&) { return typed("# end", "text/markdown"); });
  server.route("/r10", [](const FixtureRequest&) { return typed("# ten", "text/markdown"); });
  Reader reader;
  auto ten = reader.read({{"url", server.url("/r0")}});
  ASSERT_TRUE(ten) << ten.error();
  EXPECT_EQ((*ten)["content"], "# ten");
  EXPECT_EQ((*ten)["finalUrl"], server.url("/r10"));
  // The requested URL is reported unchanged beside the final one.
  EXPECT_EQ((*ten)["url"], server.url("/r0"));

  // Turning /r10 back into a redirect makes the chain one longer; the rest of it is untouched.
  server.route("/r10", [&server](const FixtureRequest&) { return FixtureResponse::redirect(server.url("/r11")); });
  auto eleven = reader.read({{"url", server.url("/r0")}});
  ASSERT_FALSE(eleven);
  EXPECT_TRUE(eleven.error().starts_with("Read request failed: ")) << eleven.error();
  EXPECT_TRUE(eleven.error().ends_with("too many redirects")) << eleven.error();
  // The eleventh redirect is refused before its target is asked, not after.
  EXPECT_EQ(server.count("/r11"), 0u);
}

TEST(ReadFetch, CutsTheBodyAtTheLimit) {
  FixtureServer server;
  // 3 << 20 is 3,145,728 bytes, more than the limit, so the body has to be cut.
  server.route("/big", [](const FixtureRequest&) { return typed(std::string(3 << 20, 'a'), "text/plain"); });
  // A body that ends exactly at the limit is complete and must not be marked as truncated.
  server.route("/exact", [](const FixtureRequest&) { return typed(std::string(kBodyLimit, 'b'), "text/plain"); });
  // Chunked transfer announces no total length, so the cut can only be found while reading. One
  // byte too many is enough to set the flag.
  server.route("/chunked", [](const FixtureRequest&) {
    auto r = typed(std::string(kBodyLimit + 1, 'c'), "text/plain");
    r.chunked = true;
    r.chunk_size = 65536;
    return r;
  });
  struct Case {
    std::string path;
    std::size_t size;
    bool truncated;
  };
  Reader reader;
  for (const Case& c : {Case{"/big", kBodyLimit, true}, Case{"/exact", kBodyLimit, false},
                        Case{"/chunked", kBodyLimit, true}}) {
    // Raw output skips conversion, so the size of the content is the number of bytes kept.
    auto read = reader.read({{"url", server.url(c.path)}, {"raw", true}});
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ((*read)["content"].get_ref<const std::string&>().size(), c.size) << c.path;
    EXPECT_EQ((*read)["truncated"], c.truncated) << c.path;
    EXPECT_EQ((*read)["status"], 200) << c.path;
  }
}

TEST(ReadFetch, CutInsideACharacterEndsWithAReplacement) {
  FixtureServer server;
  server.route("/utf8", [](const FixtureRequest&) {
    // The two-byte character straddles the limit: C3 is the last byte kept and A9 is cut. The lone
    // C3 is replaced by U+FFFD, which takes three bytes, so the content ends up two bytes longer
    // than the limit.
    return typed(std::string(kBodyLimit - 1, 'a') + "\xC3\xA9", "text/plain");
  });
  Reader reader;
  auto read = reader.read({{"url", server.url("/utf8")}, {"raw", true}});
  ASSERT_TRUE(read) << read.error();
  EXPECT_TRUE((*read)["content"].get_ref<const std::string&>().ends_with("a\xEF\xBF\xBD"));
  EXPECT_EQ((*read)["truncated"], true);
}

TEST(ReadFetch, AStalledBodyEndsAtTheTimeout) {
  FixtureServer server;
  server.route("/stall", [](const FixtureRequest&) {
    auto r = typed(std::string(200, 'x'), "text/plain");
    r.chunk_size = 100;
    // The pause between pieces is far longer than the 300 ms the read is given, so the body cannot
    // finish in time.
    r.chunk_delay = 10s;
    return r;
  });
  Reader reader;
  auto started = std::chrono::steady_clock::now();
  auto read = reader.read({{"url", server.url("/stall")}, {"timeout", 300}});
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().starts_with("Read request failed: ")) << read.error();
  // Leaving out the first letter lets both "Timeout" and "timeout" match.
  EXPECT_NE(read.error().find("imeout"), std::string::npos) << read.error();
  // Five seconds is less than the server's pause of ten, so the unscaled bound shows that the read
  // gave up by itself and did not wait for the body.
  EXPECT_LT(took, corvane::testing::scaled(5s));
}

TEST(ReadFetch, SendsTheReaderHeadersAndTheCallersOnItsOrigin) {
  FixtureServer first;
  FixtureServer second;
  // Both servers run on the same address but on different ports, which makes them different
  // origins. That is enough for the caller's headers to be withheld after the redirect.
  first.route("/page", [&second](const FixtureRequest&) { return FixtureResponse::redirect(second.url("/there")); });
  second.route("/there", [](const FixtureRequest&) { return typed("# there", "text/markdown"); });
  Reader reader;
  auto read = reader.read({{"url", first.url("/page")},
                           {"headers", {{"Authorization", "Bearer s3cret"}, {"User-Agent", "mine"}, {"X-N", 5}}}});
  ASSERT_TRUE(read) << read.error();
  auto asked = first.requests();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].header("Authorization"), "Bearer s3cret");
  // The number 5 is not a string, so the header is left out instead of being converted; a header
  // that was not sent reads as empty here.
  EXPECT_EQ(asked[0].header("X-N"), "");
  // The caller's User-Agent is sent beside the reader's own and does not replace it, so two are
  // expected in either order.
  int agents = 0;
  for (const auto& [name, value] : asked[0].headers)
    if (name == "User-Agent") {
      EXPECT_TRUE(value == "corvane/" CORVANE_VERSION " read" || value == "mine") << value;
      ++agents;
    }
  EXPECT_EQ(agents, 2);
  EXPECT_EQ(asked[0].header("Accept"), std::string(kAccept));
  auto redirected = second.requests();
  ASSERT_EQ(redirected.size(), 1u);
  // Neither the caller's credentials nor the caller's User-Agent may follow to the other origin;
  // the reader's own headers are sent there again.
  EXPECT_EQ(redirected[0].header("Authorization"), "");
  EXPECT_EQ(redirected[0].header("User-Agent"), "corvane/" CORVANE_VERSION " read");
  EXPECT_EQ(redirected[0].header("Accept"), std::string(kAccept));
}

TEST(ReadFetch, RefusesHeadersHttpDoesNotAllow) {
  FixtureServer server;
  Reader reader;
  // A line break or NUL in a value, a space in a name and an empty name are each refused. The
  // explicit length 3 is needed because a string built from the bare literal would end at the NUL.
  for (const Json& headers : {Json{{"X-A", "1\r\nX-B: 2"}}, Json{{"Bad Name", "1"}}, Json{{"X-Z", std::string("a\0b", 3)}},
                              Json{{"", "1"}}}) {
    auto read = reader.read({{"url", server.url("/x")}, {"headers", headers}});
    ASSERT_FALSE(read) << headers.dump();
    EXPECT_TRUE(read.error().starts_with("Read request failed: Invalid ")) << read.error();
  }
  // No route exists for /x, and none is needed: the headers are checked before a request goes out.
  EXPECT_TRUE(server.requests().empty());
}

TEST(ReadFetch, KeepsOnlyVisibleContentTypes) {
  FixtureServer server;
  server.route("/none", [](const FixtureRequest&) {
    FixtureResponse r;
    r.body = "x";
    return r;
  });
  // The non-ASCII bytes in the parameter make the whole header value unusable, so it is reported
  // like a missing one, as an empty string, and the read still succeeds.
  server.route("/odd", [](const FixtureRequest&) { return typed("x", "text/plain; name=\xC3\xA9"); });
  Reader reader;
  for (const char* path : {"/none", "/odd"}) {
    auto read = reader.read({{"url", server.url(path)}, {"raw", true}});
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ((*read)["contentType"], "") << path;
  }
}

TEST(ReadFetch, RefusesTheAllowedDomainsBeforeAnyRequest) {
  FixtureServer server;
  Reader reader;
  auto read = reader.read({{"url", server.url("/x")}, {"allowedDomains", {"localhost"}}});
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "Domain '127.0.0.1' is not in the allowed domains list");
  // The session's list and the command's: a host in only one is refused.
  reader.extra_sets = {{"localhost"}};
  read = reader.read({{"url", server.url("/x")}, {"allowedDomains", {"127.0.0.1"}}});
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "Domain '127.0.0.1' is not in the allowed domains list");
  EXPECT_TRUE(server.requests().empty());
}

TEST(ReadFetch, RefusesARedirectOutsideTheLists) {
  FixtureServer server;
  // Nothing needs to listen on that port. The error names the domain and not a failed connection,
  // which shows that the list is applied to a redirect before connecting.
  server.route("/away", [](const FixtureRequest&) { return FixtureResponse::redirect("http://localhost:1/x"); });
  Reader reader;
  auto read = reader.read({{"url", server.url("/away")}, {"allowedDomains", {"127.0.0.1"}}});
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().starts_with("Read request failed: ")) << read.error();
  EXPECT_TRUE(read.error().ends_with("Domain 'localhost' is not in the allowed domains list")) << read.error();
}

// The first `public_connections` connections count as going to a public
// site; later ones keep their real class (127.0.0.1: internal). The fetches
// of one read share their connections.
std::function<void(ReaderClient&)> public_site(int public_connections) {
  // The count lives behind a shared pointer because std::function may copy the callable, and the
  // copies have to go on counting together. With public_connections = 1, the first call compares 1
  // > 1 and answers not internal; the second compares 2 > 1 and passes the address on to the real
  // check.
  return [public_connections](ReaderClient& client) {
    client.guard->counts_internal = [opened = std::make_shared<int>(0), public_connections](
                                        std::string_view address, std::uint16_t) {
      return ++*opened > public_connections && is_internal_address(address);
    };
  };
}

TEST(ReadFetch, APublicSiteCannotLeadToAnInternalAddress) {
  FixtureServer site;
  FixtureServer internal;
  internal.route("/secret", [](const FixtureRequest&) { return typed("# secret", "text/markdown"); });
  site.route("/jump", [&](const FixtureRequest&) { return FixtureResponse::redirect(internal.url("/secret")); });
  site.route("/docs/page", [](const FixtureRequest&) { return FixtureResponse::html("<p>the page</p>"); });
  site.route("/docs/llms.txt", [](const FixtureRequest&) {
    auto r = typed("- [Page](/md/page.md)", "text/plain");
    r.headers.emplace_back("Connection", "close");  // the link needs a connection of its own
    return r;
  });
  site.route("/md/page.md", [](const FixtureRequest&) { return typed("# linked", "text/markdown"); });
  Reader reader;
  // The first connection, to the site, counts as public. The redirect leads to another port and so
  // needs a second one, which is classed as internal and refused.
  auto jumped = reader.read({{"url", site.url("/jump")}}, public_site(1));
  ASSERT_FALSE(jumped);
  EXPECT_EQ(jumped.error(), "Read request failed: Connection failed: Connection to internal address 127.0.0.1 "
                            "refused: the read URL's site is public");
  // The refusal comes at connection time, so the internal server sees no request.
  EXPECT_TRUE(internal.requests().empty());

  // The page, its twin and the llms.txt candidates share the public
  // connection; the link's own is refused.
  auto linked = reader.read({{"url", site.url("/docs/page")}}, public_site(1));
  ASSERT_TRUE(linked) << linked.error();
  // A refused link does not fail the read: the page already fetched is converted instead.
  EXPECT_EQ((*linked)["source"], "html-fallback");
  EXPECT_EQ(site.count("/docs/llms.txt"), 1u);
  EXPECT_EQ(site.count("/md/page.md"), 0u);

  // A site on an internal address may lead to its neighbours.
  auto inside = reader.read({{"url", site.url("/docs/page")}});
  // Without the override the first connection is already internal, so the link and the redirect to
  // the neighbouring server are both followed.
  ASSERT_TRUE(inside) << inside.error();
  EXPECT_EQ((*inside)["source"], "llms-link");
  auto next_door = reader.read({{"url", site.url("/jump")}});
  ASSERT_TRUE(next_door) << next_door.error();
  EXPECT_EQ((*next_door)["content"], "# secret");
  // With allowed domains the lists decide alone.
  auto listed = reader.read({{"url", site.url("/jump")}, {"allowedDomains", {"127.0.0.1"}}}, public_site(1));
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ((*listed)["content"], "# secret");
}

TEST(ReadFetch, OneConnectionServesTheWholeChain) {
  FixtureServer site;
  site.route("/site/page", [](const FixtureRequest&) { return FixtureResponse::html("<p>page</p>"); });
  site.route("/site/llms.txt", [](const FixtureRequest&) { return typed("- [Page](/md/page.md)", "text/plain"); });
  site.route("/md/page.md", [](const FixtureRequest&) { return typed("# From llms", "text/markdown"); });
  // Counts calls of the check, which runs when a connection is opened and not for each request.
  int connections = 0;
  Reader reader;
  auto read = reader.read({{"url", site.url("/site/page")}}, [&](ReaderClient& client) {
    client.guard->counts_internal = [&](std::string_view, std::uint16_t) {
      ++connections;
      // Calling the site internal keeps the public-site rule from stopping the link.
      return true;
    };
  });
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ((*read)["source"], "llms-link");
  // The five requests are the page, its .md twin, /site/page/llms.txt, /site/llms.txt and the
  // linked page. They must share one connection, since the rule on public sites is decided by
  // connection.
  EXPECT_EQ(site.requests().size(), 5u);
  EXPECT_EQ(connections, 1);
}

}  // namespace
}  // namespace corvane::read::testing
