#pragma once
// AWS Signature Version 4 for the service "bedrock-agentcore", by AWS's
// canonical rules for services other than S3: each path segment encoded again,
// query pairs encoded and sorted.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "cli/src/native/providers/agentcore/aws_credentials.hpp"
#include "cli/src/util/http.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::providers::agentcore {

// The headers to send with the request, in this order: host, content-type
// (always "application/json"), x-amz-date, authorization and, with a session
// token, x-amz-security-token. Fails with "Invalid URL: {}".
Result<http::Headers> sign_request(std::string_view method, std::string_view url, std::string_view region,
                                   std::optional<std::string_view> body, const AwsCredentials& credentials,
                                   std::chrono::system_clock::time_point now);

// The canonical URI of a URL path as sent: every byte but the unreserved ones
// and "/" encoded; "/" for an empty path.
std::string canonical_uri(std::string_view path);
// The canonical query: pairs split at "&" and the first "=", decoded, encoded
// again and sorted.
std::string canonical_query(std::string_view query);

}  // namespace corvane::providers::agentcore
