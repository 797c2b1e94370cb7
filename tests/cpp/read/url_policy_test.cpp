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
  // Each range with the addresses just inside and just outside its ends.
  const Case cases[] = {
      {"0.0.0.0", true},           {"0.255.255.255", true},     {"1.0.0.0", false},
      {"9.255.255.255", false},    {"10.0.0.0", true},          {"10.255.255.255", true},
      {"11.0.0.0", false},         {"100.63.255.255", false},   {"100.64.0.0", true},
      {"100.127.255.255", true},   {"100.128.0.0", false},      {"126.255.255.255", false},
      {"127.0.0.0", true},         {"127.0.0.1", true},         {"127.255.0.9", true},
      {"128.0.0.0", false},        {"169.253.255.255", false},  {"169.254.0.0", true},
      {"169.254.169.254", true},   {"169.255.0.0", false},      {"172.15.255.255", false},
      {"172.16.0.0", true},        {"172.16.0.1", true},        {"172.31.255.255", true},
      {"172.32.0.0", false},       {"191.255.255.255", false},  {"192.0.0.0", true},
      {"192.0.0.8", true},         {"192.0.0.9", false},        {"192.0.0.10", false},
      {"192.0.0.11", true},        {"192.0.0.170", true},       {"192.0.0.255", true},
      {"192.0.1.0", false},        {"192.0.2.0", true},         {"192.0.2.255", true},
      {"192.0.3.0", false},        {"192.88.99.1", false},      {"192.167.255.255", false},
      {"192.168.0.0", true},       {"192.168.1.1", true},       {"192.168.255.255", true},
      {"192.169.0.0", false},      {"198.17.255.255", false},   {"198.18.0.0", true},
      {"198.19.255.255", true},    {"198.20.0.0", false},       {"198.51.99.255", false},
      {"198.51.100.0", true},      {"198.51.100.255", true},    {"198.51.101.0", false},
      {"203.0.112.255", false},    {"203.0.113.0", true},       {"203.0.113.255", true},
      {"203.0.114.0", false},      {"223.255.255.255", false},  {"224.0.0.0", true},
      {"239.255.255.255", true},   {"240.0.0.0", true},         {"255.255.255.254", true},
      {"255.255.255.255", true},   {"8.8.8.8", false},          {"::", true},
      {"::1", true},               {"::2", false},              {"::ffff:127.0.0.1", true},
      {"::ffff:10.0.0.1", true},   {"::ffff:100.64.0.1", true}, {"::ffff:198.18.0.1", true},
      {"::ffff:0.0.0.0", true},    {"::ffff:8.8.8.8", false},   {"::ffff:192.0.0.9", false},
      {"::fffe:a00:1", false},     {"64:ff9b::8.8.8.8", false}, {"64:ff9b::127.0.0.1", true},
      {"64:ff9b::a00:1", true},    {"64:ff9b::1:a00:1", false}, {"64:ff9b:1::", true},
      {"64:ff9b:1:ffff:ffff:ffff:ffff:ffff", true},             {"64:ff9b:2::", false},
      {"ff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", false},         {"100::", true},
      {"100::ffff:ffff:ffff:ffff", true},                       {"100:0:0:1::", true},
      {"100:0:0:1:ffff:ffff:ffff:ffff", true},                  {"100:0:0:2::", false},
      {"2000:ffff:ffff:ffff:ffff:ffff:ffff:ffff", false},       {"2001::", true},
      {"2001::1", true},           {"2001:1::1", false},        {"2001:1::2", false},
      {"2001:1::3", false},        {"2001:1::4", true},         {"2001:2::1", true},
      {"2001:3::", false},         {"2001:3:ffff::", false},    {"2001:4::", true},
      {"2001:4:112::", false},     {"2001:4:113::", true},      {"2001:10::1", true},
      {"2001:1f:ffff::", true},    {"2001:20::", false},        {"2001:3f:ffff::", false},
      {"2001:40::", true},         {"2001:1ff:ffff:ffff::", true}, {"2001:200::", false},
      {"2001:db7:ffff::", false},  {"2001:db8::", true},        {"2001:db8::1", true},
      {"2001:db8:ffff:ffff:ffff:ffff:ffff:ffff", true},         {"2001:db9::", false},
      {"2002:808:808::1", false},  {"2002:7f00:1::", true},     {"2002:c000:204::1", true},
      {"2003::", false},           {"2620:4f:8000::", false},   {"3ffe:ffff::", false},
      {"3fff::", true},            {"3fff:fff:ffff::", true},   {"3fff:1000::", false},
      {"5eff:ffff::", false},      {"5f00::", true},            {"5f00:ffff::", true},
      {"5f01::", false},           {"fbff:ffff::", false},      {"fc00::", true},
      {"fc00::1", true},           {"fd12:3456::1", true},      {"fdff:ffff::", true},
      {"fe00::", false},           {"fe7f:ffff::", false},      {"fe80::", true},
      {"fe80::1", true},           {"febf::1", true},           {"fec0::1", false},
      {"feff:ffff::", false},      {"ff00::", true},            {"ff02::1", true},
      {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", true},        {"2606:4700::1111", false},
      {"not an address", false},   {"", false},                 {"10.0.0.1/8", false},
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
