#include "cli/src/read/url_policy.hpp"

#include <gtest/gtest.h>

#include "tests/cpp/read/read_support.hpp"

namespace corvane::read {
namespace {

using testing::at;

TEST(ReadUrl, Normalises) {
  struct Case {
    std::string input;
    std::string expected;  // the URL, or the message
  };
  const Case cases[] = {
      {"example.com/docs", "https://example.com/docs"},
      {"  http://example.com  ", "http://example.com/"},
      {"localhost:8080/x", "https://localhost:8080/x"},
      {"http://h.test/p?q=1#frag", "http://h.test/p?q=1"},
      {"", "Read URL is empty"},
      {" \t ", "Read URL is empty"},
      {"ftp://h.test/x", "Unsupported read URL scheme 'ftp': use http or https"},
      {"file:///etc/passwd", "Unsupported read URL scheme 'file': use http or https"},
  };
  for (const auto& c : cases) {
    auto url = normalize_url(c.input);
    EXPECT_EQ(url ? url::serialize(*url) : url.error(), c.expected) << c.input;
  }
  auto bad = normalize_url("http://[zz]/");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("Invalid read URL: ")) << bad.error();
}

TEST(ReadUrl, OriginKeyKeepsOnlyAnOtherPort) {
  EXPECT_EQ(origin_key(at("https://h.test:443/x")), "https://h.test");
  EXPECT_EQ(origin_key(at("https://h.test:8443/x")), "https://h.test:8443");
  EXPECT_EQ(origin_key(at("about:blank")), std::nullopt);
}

TEST(ReadAllowedDomains, MatchesEntries) {
  struct Case {
    std::vector<std::string> list;
    std::string url;
    bool allowed;
  };
  const Case cases[] = {
      {{}, "http://any.test/", true},
      {{"*.example.com"}, "http://example.com/", true},
      {{"*.example.com"}, "http://a.b.example.com/", true},
      {{"*.example.com"}, "http://badexample.com/", false},
      {{"example.com"}, "http://example.com/", true},
      {{"example.com"}, "http://www.example.com/", false},
      {{"  EXAMPLE.com "}, "http://example.com/", true},
      {{" "}, "http://example.com/", false},
      {{""}, "http://example.com/", false},
      {{"localhost"}, "http://127.0.0.1:9/", false},
      {{"[::1]"}, "http://[::1]:9/", true},
  };
  for (const auto& c : cases) {
    auto checked = check_allowed_url(at(c.url), c.list);
    EXPECT_EQ(checked.has_value(), c.allowed) << c.url;
  }
  EXPECT_EQ(check_allowed_url(at("http://127.0.0.1:9/"), {"localhost"}).error(),
            "Domain '127.0.0.1' is not in the allowed domains list");
}

TEST(ReadAllowedDomains, EveryListInForceMustAllow) {
  ReadOptions options;
  options.allowed_domains = {"a.test", "b.test"};
  options.extra_domain_sets = {{"b.test", "c.test"}};
  EXPECT_FALSE(check_allowed_url_for_options(at("http://a.test/"), options));
  EXPECT_TRUE(check_allowed_url_for_options(at("http://b.test/"), options));
  EXPECT_FALSE(check_allowed_url_for_options(at("http://c.test/"), options));
  options.extra_domain_sets.push_back({});
  EXPECT_EQ(allowed_domain_sets_for_options(options).size(), 2u);
}

TEST(ReadAllowedDomains, ChecksTheActiveTab) {
  ReadOptions open;
  EXPECT_TRUE(check_allowed_active_url_for_options("about:blank", open));
  EXPECT_TRUE(check_allowed_active_url_for_options("not a url", open));
  ReadOptions limited;
  limited.allowed_domains = {"a.test"};
  EXPECT_EQ(check_allowed_active_url_for_options("about:blank", limited).error(),
            "Active tab URL scheme 'about' is not allowed by domain filter");
  EXPECT_TRUE(check_allowed_active_url_for_options("not a url", limited).error().starts_with(
      "Invalid active tab URL: "));
  EXPECT_TRUE(check_allowed_active_url_for_options("https://a.test/x", limited));
}

TEST(ReadAddresses, ClassifiesInternalAddresses) {
  struct Case {
    std::string address;
    bool internal;
  };
  const Case cases[] = {
      {"127.0.0.1", true},        {"127.255.0.9", true},       {"10.1.2.3", true},
      {"172.16.0.1", true},       {"172.31.255.255", true},    {"172.32.0.1", false},
      {"192.168.1.1", true},      {"169.254.169.254", true},   {"0.0.0.0", true},
      {"8.8.8.8", false},         {"100.64.0.1", false},       {"::1", true},
      {"::", true},               {"fe80::1", true},           {"febf::1", true},
      {"fec0::1", false},         {"fc00::1", true},           {"fd12:3456::1", true},
      {"2001:db8::1", false},     {"::ffff:127.0.0.1", true},  {"::ffff:10.0.0.1", true},
      {"::ffff:8.8.8.8", false},  {"::2", false},              {"not an address", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_internal_address(c.address), c.internal) << c.address;
}

TEST(ReadUrl, UserInfoIsTakenOut) {
  EXPECT_EQ(without_user_info("http://u:p@h.test/a@b"), "http://h.test/a@b");
  EXPECT_EQ(without_user_info("u:p@h.test/x"), "h.test/x");
  EXPECT_EQ(without_user_info("http://h.test/x?a=b@c"), "http://h.test/x?a=b@c");
  EXPECT_EQ(without_user_info("https://a@b@h.test"), "https://h.test");
}

}  // namespace
}  // namespace corvane::read
