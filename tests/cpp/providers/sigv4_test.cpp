// Signatures checked against python3-botocore's SigV4Auth with the same
// credentials, instant, headers and body.
#include "cli/src/native/providers/agentcore/sigv4.hpp"

#include <gtest/gtest.h>

#include "cli/src/util/url.hpp"

namespace corvane::providers::agentcore {
namespace {

// The signature depends on the time, so a fixed instant keeps the expected values stable. Its date
// part, 20260314, appears again in the credential scope below.
const auto kInstant = std::chrono::system_clock::from_time_t(1773479702);  // 2026-03-14T09:15:02Z
const char* kDateTime = "20260314T091502Z";
const char* kStartBody = R"({"name":"corvane-0123abcd","sessionTimeoutSeconds":3600})";

// One request and the signature it must produce. An absent body and an absent token are distinct
// inputs; a token adds a signed header and so changes the signature, as the first two cases show
// with the same request.
struct SignCase {
  const char* method;
  const char* url;
  const char* region;
  std::optional<std::string_view> body;
  std::optional<std::string> token;
  const char* signature;
};

TEST(SignRequest, MatchesTheReferenceSigner) {
  const SignCase cases[] = {
      {"PUT", "https://bedrock-agentcore.us-east-1.amazonaws.com/browsers/aws.browser.v1/sessions/start", "us-east-1",
       kStartBody, std::nullopt, "32546f574ef4d0f26cbc1d73126cbb84667ddb0188af762fb44546b409669272"},
      {"PUT", "https://bedrock-agentcore.us-east-1.amazonaws.com/browsers/aws.browser.v1/sessions/start", "us-east-1",
       kStartBody, "FwoGZXIvYXdzEJr//token+/=", "b7ea287e58fcfea5a2ef3f27a2d76d9b835698ce88865f0030f5e030b534bd7a"},
      {"GET", "https://bedrock-agentcore.eu-west-1.amazonaws.com/browser-streams/a/b/sessions/s1/automation",
       "eu-west-1", std::nullopt, "tok", "c7af1932c07eff5cc02e64a9589c8f921df0aec2cf0fc1d887a445d970ab67c0"},
      {"PUT", "https://bedrock-agentcore.eu-west-1.amazonaws.com/browsers/a%2Fb/sessions/stop", "eu-west-1",
       R"({"sessionId":"s1"})", std::nullopt, "29e888899d4825e385becef5177ada1d86f9d27de16e5cbfefff65c9d42f1267"},
      {"GET", "https://example.amazonaws.com/path?b=2&a=1", "us-east-1", std::nullopt, std::nullopt,
       "977b10737af89d7f92de2e8de1264e76021984443f961ca0d88bf6a182a40f09"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    AwsCredentials credentials{"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", c.token};
    auto headers = sign_request(c.method, c.url, c.region, c.body, credentials, kInstant);
    ASSERT_TRUE(headers) << headers.error();
    const std::string host = url::parse(c.url)->host.value();
    // SigV4 lists the signed header names in alphabetical order, joined by semicolons, which puts
    // the token's header last.
    const std::string signed_headers =
        c.token ? "content-type;host;x-amz-date;x-amz-security-token" : "content-type;host;x-amz-date";
    // The comparison covers the order of the headers too: the token header is returned after
    // authorization, although it was signed.
    http::Headers expected = {
        {"host", host},
        {"content-type", "application/json"},
        {"x-amz-date", kDateTime},
        {"authorization", "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20260314/" + std::string(c.region) +
                              "/bedrock-agentcore/aws4_request, SignedHeaders=" + signed_headers +
                              ", Signature=" + c.signature},
    };
    if (c.token) expected.emplace_back("x-amz-security-token", *c.token);
    EXPECT_EQ(*headers, expected);
  }
}

// SigV4 signs a hash of the body, and a missing body hashes as zero bytes, so both calls must give
// the same headers.
TEST(SignRequest, AnEmptyBodySignsLikeNoBody) {
  AwsCredentials credentials{"AKID", "secret", std::nullopt};
  const char* url = "https://h.example/x";
  auto none = sign_request("GET", url, "us-east-1", std::nullopt, credentials, kInstant);
  auto empty = sign_request("GET", url, "us-east-1", "", credentials, kInstant);
  ASSERT_TRUE(none && empty);
  EXPECT_EQ(*none, *empty);
}

TEST(SignRequest, AnAddressThatDoesNotParseFails) {
  AwsCredentials credentials{"AKID", "secret", std::nullopt};
  auto headers = sign_request("PUT", "not a url", "us-east-1", std::nullopt, credentials, kInstant);
  ASSERT_FALSE(headers);
  EXPECT_TRUE(headers.error().starts_with("Invalid URL: ")) << headers.error();
}

// A path segment that is already escaped is escaped once more, so a%2Fb becomes a%252Fb, while the
// slashes between segments stay and an empty path becomes "/".
TEST(CanonicalParts, EncodeSegmentsAgainAndSortPairs) {
  const std::pair<const char*, const char*> uris[] = {
      {"", "/"},
      {"/", "/"},
      {"/browsers/a%2Fb/sessions/start", "/browsers/a%252Fb/sessions/start"},
      {"/a b/~x-y_z.", "/a%20b/~x-y_z."},
  };
  for (auto [path, canonical] : uris) EXPECT_EQ(canonical_uri(path), canonical) << path;
  // Query parts are decoded and encoded again, so %2F stays %2F instead of becoming %252F, and %7e
  // turns into a plain ~. A plus sign is taken literally and written %2B, not as a space. A name
  // without a value gains "=", empty pairs are dropped, and pairs are sorted by name, then by
  // value.
  const std::pair<const char*, const char*> queries[] = {
      {"", ""},
      {"b=2&a=1", "a=1&b=2"},
      {"a=2&a=1", "a=1&a=2"},
      {"flag&x=%7e+y", "flag=&x=~%2By"},
      {"k=a%2Fb&&", "k=a%2Fb"},
  };
  for (auto [query, canonical] : queries) EXPECT_EQ(canonical_query(query), canonical) << query;
}

}  // namespace
}  // namespace corvane::providers::agentcore
