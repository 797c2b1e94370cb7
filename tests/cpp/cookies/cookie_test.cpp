// The cookie record: what reads, with which defaults, and its two written
// forms.

#include <gtest/gtest.h>

#include "cli/src/native/cookies/cookie.hpp"

namespace corvane::cookies {
namespace {

struct ReadCase {
  const char* name;
  const char* value;
  const char* error;  // empty: reads
};

class CookieReading : public ::testing::TestWithParam<ReadCase> {};

TEST_P(CookieReading, ReadsOrNamesTheFault) {
  const auto& c = GetParam();
  auto read = json::from_text<Cookie>(c.value);
  if (std::string(c.error).empty()) {
    EXPECT_TRUE(read) << read.error();
  } else {
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().starts_with(c.error)) << read.error();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Values, CookieReading,
    ::testing::Values(
        ReadCase{"four_texts", R"({"name":"n","value":"v","domain":"d","path":"/"})", ""},
        ReadCase{"extra_members", R"({"name":"n","value":"v","domain":"d","path":"/","priority":"High","partitionKey":{}})", ""},
        ReadCase{"integer_expiry", R"({"name":"n","value":"v","domain":"d","path":"/","expires":5})", ""},
        ReadCase{"array_form", R"(["n","v","d","/",1.5,3,true,false,true,null])", ""},
        ReadCase{"no_path", R"({"name":"n","value":"v","domain":"d"})", "missing field `path`"},
        ReadCase{"twice_name", R"({"name":"n","name":"m","value":"v","domain":"d","path":"/"})", "duplicate field `name`"},
        ReadCase{"fractional_size", R"({"name":"n","value":"v","domain":"d","path":"/","size":12.0})",
                 "invalid type: floating point `12.0`, expected i64"},
        ReadCase{"text_flag", R"({"name":"n","value":"v","domain":"d","path":"/","secure":"yes"})",
                 "invalid type: string \"yes\", expected a boolean"},
        ReadCase{"short_array", R"(["n","v","d","/",1.5,3,true,false,true])",
                 "invalid length 9, expected struct Cookie with 10 elements"},
        ReadCase{"not_a_record", R"("n")", "invalid type: string \"n\", expected struct Cookie"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CookieWriting, KeepsTheDefaultsAndLeavesAbsentSameSiteOut) {
  auto minimal = json::from_text<Cookie>(R"({"name":"n","value":"v","domain":"d","path":"/","sameSite":null})");
  ASSERT_TRUE(minimal);
  EXPECT_EQ(cookie_to_ordered(*minimal).dump(),
            R"({"name":"n","value":"v","domain":"d","path":"/","expires":0.0,"size":0,"httpOnly":false,"secure":false,"session":false})");
  auto empty_same_site = json::from_text<Cookie>(R"({"name":"n","value":"v","domain":"d","path":"/","sameSite":"","expires":7})");
  ASSERT_TRUE(empty_same_site);
  Json generic = cookie_to_json(*empty_same_site);
  std::vector<std::string> keys;
  for (const auto& [key, value] : generic.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"domain", "expires", "httpOnly", "name", "path", "sameSite", "secure",
                                            "session", "size", "value"}));
  EXPECT_EQ(generic["sameSite"], "");
  EXPECT_EQ(json::dump(generic["expires"]), "7.0");
}

TEST(CookiePartitionKey, TheBrowserGetsItsObjectAndTheFileGetsPlaywrightsForm) {
  auto reply = json::parse(R"({"cookies":[{"name":"chip","value":"1","domain":"127.0.0.1","path":"/",
      "partitionKey":{"topLevelSite":"http://localhost","hasCrossSiteAncestor":true}}]})");
  ASSERT_TRUE(reply);
  auto cookies = cookies_from_reply(*reply);
  ASSERT_EQ(cookies.size(), 1u);
  ASSERT_TRUE(cookies[0].partitionKey);
  EXPECT_EQ(*cookies[0].partitionKey, (PartitionKey{"http://localhost", true}));
  const Json browser_key = Json{{"topLevelSite", "http://localhost"}, {"hasCrossSiteAncestor", true}};
  EXPECT_EQ(cookie_param(cookies[0])["partitionKey"], browser_key);
  EXPECT_FALSE(cookie_param(cookies[0]).contains("_crHasCrossSiteAncestor"));
  EXPECT_EQ(cookie_to_json(cookies[0])["partitionKey"], browser_key);
  EXPECT_EQ(cookie_to_ordered(cookies[0]).dump(),
            R"({"name":"chip","value":"1","domain":"127.0.0.1","path":"/","expires":0.0,"size":0,"httpOnly":false,)"
            R"("secure":false,"session":false,"partitionKey":"http://localhost","_crHasCrossSiteAncestor":true})");
  // A cookie that is not partitioned carries neither member.
  Cookie plain;
  plain.name = "n";
  EXPECT_FALSE(cookie_param(plain).contains("partitionKey"));
  EXPECT_FALSE(cookie_to_ordered(plain).contains("_crHasCrossSiteAncestor"));
}

TEST(CookieReply, SkipsOnlyTheObjectsThatDoNotRead) {
  struct Case {
    const char* reply;
    std::vector<std::string> names;
  } cases[] = {
      {R"({"cookies":[{"name":"a","value":"1","domain":"d","path":"/"},{"name":"b","value":"2","path":"/"},
                      {"name":"c","value":"3","domain":"d","path":"/","size":-4}]})", {"a", "c"}},
      {R"({"cookies":"none"})", {}},
      {R"({})", {}},
  };
  for (const auto& c : cases) {
    auto reply = json::parse(c.reply);
    ASSERT_TRUE(reply);
    std::vector<std::string> names;
    for (const auto& cookie : cookies_from_reply(*reply)) names.push_back(cookie.name);
    EXPECT_EQ(names, c.names) << c.reply;
  }
}

}  // namespace
}  // namespace corvane::cookies
