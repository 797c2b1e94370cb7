#pragma once
// AWS credentials: AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY (with
// AWS_SESSION_TOKEN), or else what `aws configure export-credentials`
// prints.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "cli/src/util/result.hpp"

namespace corvane::runtime { class Runtime; }

namespace corvane::providers::agentcore {

struct AwsCredentials {
  std::string access_key_id;
  std::string secret_access_key;
  std::optional<std::string> session_token;
};

inline constexpr std::chrono::seconds kAwsCliLimit{30};

// The environment's credentials, else the CLI's, run on the blocking pool.
boost::asio::awaitable<Result<AwsCredentials>> get_aws_credentials(runtime::Runtime& runtime);
// Both key variables set (valid UTF-8, empty counts): the environment's credentials.
std::optional<AwsCredentials> credentials_from_env();
// "aws configure export-credentials --format env", with "--profile" and
// AWS_PROFILE when that is set.
std::vector<std::string> aws_cli_argv();
// Runs the CLI with /dev/null as input; past `limit` its group is killed.
// Blocking.
Result<AwsCredentials> run_aws_cli(std::chrono::milliseconds limit);
// The "export AWS_...=" lines of the CLI's output (a later line wins; one "\r"
// before a line end dropped; values otherwise verbatim).
Result<AwsCredentials> credentials_from_cli_output(std::string_view output);

}  // namespace corvane::providers::agentcore
