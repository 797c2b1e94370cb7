#include "cli/src/util/url.hpp"

#include <gtest/gtest.h>

namespace corvane::url {
namespace {

// Expected serializations and origins as Node's URL gives them; nullptr: refused.
struct ParseCase {
  const char* input;
  const char* href;
  const char* origin;
};

TEST(Url, ParsesAndSerializesLikeABrowser) {
  const ParseCase cases[] = {
      {"HTTP://EXAMPLE.COM", "http://example.com/", "http://example.com"},
      {"http://example.com:80/a/../b/./c", "http://example.com/b/c", "http://example.com"},
      {"https://example.com:443", "https://example.com/", "https://example.com"},
      {"https://example.com:8443/x?y#z", "https://example.com:8443/x?y#z", "https://example.com:8443"},
      {"ws://127.0.0.1:80/devtools/browser/abc", "ws://127.0.0.1/devtools/browser/abc", "ws://127.0.0.1"},
      {"wss://h:443/p", "wss://h/p", "wss://h"},
      {"http://[::1]:9222/json", "http://[::1]:9222/json", "http://[::1]:9222"},
      {"http://[0:0:0:0:0:0:0:1]/", "http://[::1]/", "http://[::1]"},
      {"http://[2001:DB8:0:0:1:0:0:1]/", "http://[2001:db8::1:0:0:1]/", "http://[2001:db8::1:0:0:1]"},
      {"http://[::ffff:192.0.2.128]/", "http://[::ffff:c000:280]/", "http://[::ffff:c000:280]"},
      {"http://0x7f.1/", "http://127.0.0.1/", "http://127.0.0.1"},
      {"http://127.1:8080", "http://127.0.0.1:8080/", "http://127.0.0.1:8080"},
      {"http://2130706433/", "http://127.0.0.1/", "http://127.0.0.1"},
      {"http://m\xC3\xBCnchen.de/stra\xC3\x9F""e", "http://xn--mnchen-3ya.de/stra%C3%9Fe", "http://xn--mnchen-3ya.de"},
      {"http://xn--mnchen-3ya.de/", "http://xn--mnchen-3ya.de/", "http://xn--mnchen-3ya.de"},
      {"http://EX%41MPLE.com/", "http://example.com/", "http://example.com"},
      {"http://a..b/", "http://a..b/", "http://a..b"},
      {"http://a/b c?d e#f g", "http://a/b%20c?d%20e#f%20g", "http://a"},
      {"http://a/%7e?q='x'", "http://a/%7e?q=%27x%27", "http://a"},
      {"http://a/{}|^`", "http://a/%7B%7D|^%60", "http://a"},
      {"http://a/%2e%2E/b/%2e", "http://a/b/", "http://a"},
      {"http://a/b/..", "http://a/", "http://a"},
      {"  http://a/\t\nb  ", "http://a/b", "http://a"},
      {"http:\\\\a\\b\\c", "http://a/b/c", "http://a"},
      {"http:example.com/x", "http://example.com/x", "http://example.com"},
      {"http://user:pa ss@host/", "http://user:pa%20ss@host/", "http://host"},
      {"http://user@host/", "http://user@host/", "http://host"},
      {"http://a:/", "http://a/", "http://a"},
      {"foo://Host/Path", "foo://Host/Path", "null"},
      {"foo:/.//x", "foo:/.//x", "null"},
      {"sc://\xC3\xB1/", "sc://%C3%B1/", "null"},
      {"about:blank", "about:blank", "null"},
      {"about:blank#x", "about:blank#x", "null"},
      {"mailto:Someone@Example.com", "mailto:Someone@Example.com", "null"},
      {"data:text/plain,hi", "data:text/plain,hi", "null"},
      {"javascript:alert(1)", "javascript:alert(1)", "null"},
      {"chrome://version", "chrome://version", "null"},
      {"blob:https://a.com/uuid", "blob:https://a.com/uuid", "https://a.com"},
      {"file:///tmp/a b", "file:///tmp/a%20b", "null"},
      {"file:/tmp/x", "file:///tmp/x", "null"},
      {"file://localhost/etc", "file:///etc", "null"},
      {"http://a b/", nullptr, nullptr},
      {"http://a%20b/", nullptr, nullptr},
      {"http://a:65536/", nullptr, nullptr},
      {"http://a:12x/", nullptr, nullptr},
      {"http://:80/", nullptr, nullptr},
      {"http://", nullptr, nullptr},
      {"http://1.2.3.256/", nullptr, nullptr},
      {"http://999999999999/", nullptr, nullptr},
      {"ws://[fe80::1%25eth0]/", nullptr, nullptr},
      {"/relative", nullptr, nullptr},
      {"example.com", nullptr, nullptr},
      {"", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto parsed = parse(c.input);
    if (!c.href) {
      EXPECT_FALSE(parsed.has_value()) << serialize(*parsed);
      continue;
    }
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_EQ(serialize(*parsed), c.href);
    EXPECT_EQ(origin(*parsed), c.origin);
    // Serialization is a fixed point.
    auto again = parse(serialize(*parsed));
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(serialize(*again), c.href);
  }
}

TEST(Url, BracketsOnlyBareIpv6Hosts) {
  EXPECT_EQ(bracket_ipv6("::1"), "[::1]");
  EXPECT_EQ(bracket_ipv6("[::1]"), "[::1]");
  EXPECT_EQ(bracket_ipv6("127.0.0.1"), "127.0.0.1");
  EXPECT_EQ(bracket_ipv6("localhost"), "localhost");
}

TEST(Url, RewritesHostAndPort) {
  struct Case {
    const char* url;
    const char* host;
    std::uint16_t port;
    const char* expected;
  };
  const Case cases[] = {
      {"ws://127.0.0.1/devtools/browser/abc", "10.0.0.5", 9333, "ws://10.0.0.5:9333/devtools/browser/abc"},
      {"ws://127.0.0.1:9222/devtools/browser/abc", "::1", 9222, "ws://[::1]:9222/devtools/browser/abc"},
      {"ws://localhost:9222/x?y=1", "example.com", 80, "ws://example.com/x?y=1"},
      {"wss://a:9/x", "b", 443, "wss://b/x"},
      {"ws://a:9/x", "[::1]", 1, "ws://[::1]:1/x"},
      // A refused host leaves the old one; the port still changes.
      {"ws://a/x", "bad host", 5, "ws://a:5/x"},
      {"not a url", "h", 1, "not a url"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(rewrite_ws_host(c.url, c.host, c.port), c.expected);
  }
}

TEST(Url, AppendsFormEncodedQueryPairs) {
  struct Case {
    const char* url;
    std::optional<std::string_view> query;
    const char* expected;
  };
  const Case cases[] = {
      {"ws://127.0.0.1:9222/devtools/browser/abc", "token=a%20b", "ws://127.0.0.1:9222/devtools/browser/abc?token=a+b"},
      {"ws://127.0.0.1:9222/devtools/browser/abc?x=1", "token=a+b",
       "ws://127.0.0.1:9222/devtools/browser/abc?x=1&token=a+b"},
      {"ws://h/p", "flag", "ws://h/p?flag="},
      {"ws://h/p", "a=1&&b=%zz&c=\xC3\xA9~*", "ws://h/p?a=1&b=%25zz&c=%C3%A9%7E*"},
      {"ws://h/p#frag", "k=v", "ws://h/p?k=v#frag"},
      {"ws://h/p", "", "ws://h/p"},
      {"ws://h/p", std::nullopt, "ws://h/p"},
      // Text that is no URL gets the query joined as text.
      {"no url", "a=b c", "no url?a=b c"},
      {"no url?x", "a=b", "no url?x&a=b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(append_query(c.url, c.query), c.expected);
  }
}

TEST(Url, HostAndPortSettersRefuseWhatABrowserRefuses) {
  auto blank = parse("about:blank");
  ASSERT_TRUE(blank.has_value());
  EXPECT_FALSE(set_host(*blank, "a.com").has_value());
  EXPECT_FALSE(set_port(*blank, 80).has_value());
  auto file = parse("file:///x");
  ASSERT_TRUE(file.has_value());
  EXPECT_FALSE(set_port(*file, 8080).has_value());
  auto http = parse("http://a/");
  ASSERT_TRUE(http.has_value());
  EXPECT_FALSE(set_host(*http, "").has_value());
  ASSERT_TRUE(set_host(*http, "B.COM").has_value());
  ASSERT_TRUE(set_port(*http, 80).has_value());
  EXPECT_EQ(serialize(*http), "http://b.com/");
}

TEST(Url, ResolvesReferencesAgainstABase) {
  // Expected values as a browser's URL(reference, base) gives them.
  const auto base = parse("http://u:p@h.test:8080/docs/guide/page?q=1#top");
  ASSERT_TRUE(base);
  struct Case {
    std::string reference;
    std::string expected;
  };
  const Case cases[] = {
      {"other.md", "http://u:p@h.test:8080/docs/guide/other.md"},
      {"../api.md", "http://u:p@h.test:8080/docs/api.md"},
      {"./a/./b/../c", "http://u:p@h.test:8080/docs/guide/a/c"},
      {"/root", "http://u:p@h.test:8080/root"},
      {"\\\\x.test/y", "http://x.test/y"},
      {"//x.test/y", "http://x.test/y"},
      {"?z=2", "http://u:p@h.test:8080/docs/guide/page?z=2"},
      {"#frag", "http://u:p@h.test:8080/docs/guide/page?q=1#frag"},
      {"", "http://u:p@h.test:8080/docs/guide/page?q=1"},
      {"https://o.test/a b", "https://o.test/a%20b"},
      {"http:rel", "http://u:p@h.test:8080/docs/guide/rel"},
      {"HTTP://X.test", "http://x.test/"},
      {"mailto:a@b", "mailto:a@b"},
      {"  spaced.md ", "http://u:p@h.test:8080/docs/guide/spaced.md"},
      {"a?b#c", "http://u:p@h.test:8080/docs/guide/a?b#c"},
  };
  for (const auto& c : cases) {
    auto resolved = resolve(*base, c.reference);
    ASSERT_TRUE(resolved) << c.reference << ": " << resolved.error();
    EXPECT_EQ(serialize(*resolved), c.expected) << c.reference;
  }
  EXPECT_FALSE(resolve(*base, "//[bad/x"));
  auto opaque = parse("mailto:a@b");
  EXPECT_FALSE(resolve(*opaque, "x"));
  EXPECT_EQ(serialize(*resolve(*opaque, "#f")), "mailto:a@b#f");
}

}  // namespace
}  // namespace corvane::url
