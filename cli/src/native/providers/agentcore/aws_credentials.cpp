/*
 * Credentials come from the environment when both key variables are set, and otherwise from a
 * spawned `aws` process whose printed export lines are parsed. One deadline covers the whole child
 * run: draining its two pipes first, then waiting for its exit with whatever time is left. The
 * child run blocks its thread, so the coroutine entry point hands it to the blocking pool. Nothing
 * is kept between calls, so each call reads the environment again and may start the CLI again.
 */
#include "cli/src/native/providers/agentcore/aws_credentials.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "cli/src/native/providers/settings.hpp"
#include "cli/src/runtime/runtime.hpp"
#include "cli/src/util/process.hpp"
#include "cli/src/util/text.hpp"

namespace corvane::providers::agentcore {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kAccessKeyLine = "export AWS_ACCESS_KEY_ID=";
constexpr std::string_view kSecretKeyLine = "export AWS_SECRET_ACCESS_KEY=";
constexpr std::string_view kTokenLine = "export AWS_SESSION_TOKEN=";

struct Captured {
  std::string out;
  std::string err;
  bool timed_out = false;
};

// Both pipes to their end, or what came until `deadline`.
Result<Captured> capture(util::UniqueFd out, util::UniqueFd err, Clock::time_point deadline) {
  Captured captured;
  pollfd fds[2] = {{out.get(), POLLIN, 0}, {err.get(), POLLIN, 0}};
  std::string* sinks[2] = {&captured.out, &captured.err};
  int open = 2;
  char buffer[4096];
  // Both pipes are drained together, because a child that fills one pipe blocks on its write, and
  // reading the other to its end first would then wait on it until the deadline.
  while (open > 0) {
    // Rounding up keeps a remainder such as 0.4 ms at 1 ms, so time-out is declared only once the
    // deadline has really passed.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      captured.timed_out = true;
      break;
    }
    int ready = ::poll(fds, 2, static_cast<int>(left));
    // An interrupted poll leaves `ready` at -1, which skips the loop below and polls again with
    // the time left recomputed.
    if (ready < 0 && errno != EINTR) return fail(std::strerror(errno));
    for (int i = 0; i < 2 && ready > 0; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // poll ignores a negative descriptor, so a finished pipe keeps its slot and `fds` stays in
        // step with `sinks`.
        fds[i].fd = -1;
        --open;
      } else {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      }
    }
  }
  return captured;
}

std::string timed_out_error(std::chrono::milliseconds limit) {
  return fmt::format("AWS CLI failed: timed out after {} seconds. Run 'aws sso login' or set credentials",
                     std::chrono::duration_cast<std::chrono::seconds>(limit).count());
}

}  // namespace

std::optional<AwsCredentials> credentials_from_env() {
  auto access_key = setting("AWS_ACCESS_KEY_ID");
  auto secret_key = setting("AWS_SECRET_ACCESS_KEY");
  // Half a pair is not used: an access key without its secret falls through to the CLI. A missing
  // session token is fine, since long-term keys have none.
  if (!access_key || !secret_key) return std::nullopt;
  return AwsCredentials{std::move(*access_key), std::move(*secret_key), setting("AWS_SESSION_TOKEN")};
}

std::vector<std::string> aws_cli_argv() {
  std::vector<std::string> argv = {"aws", "configure", "export-credentials", "--format", "env"};
  if (auto profile = setting("AWS_PROFILE")) {
    argv.emplace_back("--profile");
    argv.push_back(std::move(*profile));
  }
  return argv;
}

Result<AwsCredentials> credentials_from_cli_output(std::string_view output) {
  std::optional<std::string> access_key, secret_key, token;
  while (!output.empty()) {
    auto end = output.find('\n');
    std::string_view line = output.substr(0, end);
    output = end == std::string_view::npos ? std::string_view() : output.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    for (auto [prefix, slot] : {std::pair{kAccessKeyLine, &access_key}, std::pair{kSecretKeyLine, &secret_key},
                                std::pair{kTokenLine, &token}}) {
      if (line.starts_with(prefix)) *slot = std::string(line.substr(prefix.size()));
    }
  }
  // Only the two keys are required; output without a token line gives credentials with no token.
  if (!access_key || !secret_key) return fail("Failed to parse credentials from AWS CLI output");
  return AwsCredentials{std::move(*access_key), std::move(*secret_key), std::move(token)};
}

Result<AwsCredentials> run_aws_cli(std::chrono::milliseconds limit) {
  util::SpawnOptions options;
  options.argv = aws_cli_argv();
  options.stdin_mode = util::Stdio::null;
  options.stdout_mode = util::Stdio::pipe;
  options.stderr_mode = util::Stdio::pipe;
  auto child = util::spawn(options);
  if (!child)
    return fail(fmt::format("Failed to run aws CLI: {}. Install AWS CLI or set AWS_ACCESS_KEY_ID/AWS_SECRET_ACCESS_KEY",
                            child.error().reason()));
  const auto deadline = Clock::now() + limit;
  auto captured = capture(child->take_stdout(), child->take_stderr(), deadline);
  if (!captured) return fail(fmt::format("AWS CLI failed: {}. Run 'aws sso login' or set credentials", captured.error()));
  std::optional<util::ExitStatus> status;
  // Closed pipes do not mean the process has exited, so the wait gets the rest of the same limit:
  // after 29 of 30 seconds spent reading, 1 second remains. The clamp turns an already passed
  // deadline into a zero wait.
  if (!captured->timed_out) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    auto waited = child->wait_for(std::max(left, std::chrono::milliseconds(0)));
    if (waited) status = *waited;
  }
  // No status means that reading timed out or no exit was obtained in time; both end by killing
  // the group and reporting the time-out.
  if (!status) {
    child->kill_and_wait_group();
    return fail(timed_out_error(limit));
  }
  if (!status->success())
    return fail(fmt::format("AWS CLI failed: {}. Run 'aws sso login' or set credentials",
                            util::trim(util::valid_utf8(captured->err))));
  return credentials_from_cli_output(util::valid_utf8(captured->out));
}

boost::asio::awaitable<Result<AwsCredentials>> get_aws_credentials(runtime::Runtime& runtime) {
  if (auto from_env = credentials_from_env()) co_return std::move(*from_env);
  auto running = runtime::run_blocking(runtime, [] { return run_aws_cli(kAwsCliLimit); });
  co_return co_await std::move(running);
}

}  // namespace corvane::providers::agentcore
