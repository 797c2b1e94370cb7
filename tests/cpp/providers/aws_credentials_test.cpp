/*
 * Checks how AWS credentials are read from export lines, from the environment and from a run of
 * the aws command. No real CLI is needed: the fixture writes a shell script named aws, puts its
 * folder first on PATH and has it log its arguments. The run is then judged by the credentials or
 * the error text, by the arguments logged and, for a command that hangs, by the processes left in
 * its group.
 */
#include "cli/src/native/providers/agentcore/aws_credentials.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>

#include "tests/support/scoped_env.hpp"
#include "tests/support/time_scale.hpp"

namespace corvane::providers::agentcore {
namespace {

using testing::ScopedEnv;
using testing::ScratchDir;

struct OutputCase {
  const char* output;
  std::optional<AwsCredentials> expected;  // nothing: the parse fails
};

// Compares all three fields, so a session token that should be absent makes two values differ.
bool operator==(const AwsCredentials& a, const AwsCredentials& b) {
  return a.access_key_id == b.access_key_id && a.secret_access_key == b.secret_access_key &&
         a.session_token == b.session_token;
}

TEST(CliOutput, ExportLinesGiveTheCredentials) {
  // Values are taken literally: quotes and a trailing space stay, and a value may hold "=" or be
  // empty, while the "\r" of a CRLF line end is dropped. The last of two lines for one key wins,
  // and other lines are ignored. A line must start with "export" at its first column, so the
  // indented key counts as missing and the parse fails.
  const OutputCase cases[] = {
      {"export AWS_ACCESS_KEY_ID=AK\nexport AWS_SECRET_ACCESS_KEY=SK\n", AwsCredentials{"AK", "SK", std::nullopt}},
      {"export AWS_ACCESS_KEY_ID=AK\r\nexport AWS_SECRET_ACCESS_KEY=SK\r\nexport AWS_SESSION_TOKEN=T\r\n",
       AwsCredentials{"AK", "SK", "T"}},
      {"export AWS_ACCESS_KEY_ID=\"AK\"\nexport AWS_SECRET_ACCESS_KEY='SK'", AwsCredentials{"\"AK\"", "'SK'", std::nullopt}},
      {"export AWS_ACCESS_KEY_ID=old\nexport AWS_ACCESS_KEY_ID=new\nexport AWS_SECRET_ACCESS_KEY=SK\nOTHER=1\n",
       AwsCredentials{"new", "SK", std::nullopt}},
      {"export AWS_ACCESS_KEY_ID=a=b \nexport AWS_SECRET_ACCESS_KEY=\n", AwsCredentials{"a=b ", "", std::nullopt}},
      {"  export AWS_ACCESS_KEY_ID=AK\nexport AWS_SECRET_ACCESS_KEY=SK\n", std::nullopt},
      {"export AWS_ACCESS_KEY_ID=AK\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    auto credentials = credentials_from_cli_output(c.output);
    if (!c.expected) {
      ASSERT_FALSE(credentials);
      EXPECT_EQ(credentials.error(), "Failed to parse credentials from AWS CLI output");
    } else {
      ASSERT_TRUE(credentials) << credentials.error();
      EXPECT_TRUE(*credentials == *c.expected);
    }
  }
}

TEST(EnvCredentials, BothKeysAreNeeded) {
  ScopedEnv env;
  env.set("AWS_ACCESS_KEY_ID", "AK").unset("AWS_SECRET_ACCESS_KEY").unset("AWS_SESSION_TOKEN");
  EXPECT_FALSE(credentials_from_env());
  // A variable that is set but empty counts as present, just as an empty value does in the CLI
  // output.
  env.set("AWS_SECRET_ACCESS_KEY", "");
  auto found = credentials_from_env();
  ASSERT_TRUE(found);
  EXPECT_TRUE(*found == (AwsCredentials{"AK", "", std::nullopt}));
  env.set("AWS_SESSION_TOKEN", "T");
  EXPECT_EQ(credentials_from_env()->session_token, "T");
}

// Processes of the group that are not zombies (a killed process that its new
// parent has not reaped yet still belongs to the group).
int live_members(pid_t group) {
  int live = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    // Process directories in /proc have names made of digits only; the other entries are skipped.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = testing::read_file(entry.path() / "stat");
    // The second field of stat is the program's name in parentheses, which may itself hold spaces
    // or ")". Only the last ")" surely ends it.
    auto end = stat.rfind(')');
    if (end == std::string::npos) continue;
    // Skips ") " to reach the state: from "42 (a) b) S 1 42" this leaves "S 1 42", which reads as
    // state S, parent 1 and group 42.
    std::istringstream fields(stat.substr(end + 2));
    char state = 0;
    pid_t parent = 0, member_group = 0;
    fields >> state >> parent >> member_group;
    if (member_group == group && state != 'Z') ++live;
  }
  return live;
}

// An `aws` on PATH that runs `body` (a shell script) and logs its arguments.
class StubCli : public ::testing::Test {
 protected:
  // In the script $0 is the path it was started by, so the log lands beside it as aws.args, where
  // arguments() reads it.
  void install(const std::string& body) {
    auto program = dir_.write("aws", "#!/bin/sh\necho \"$@\" > \"$0.args\"\n" + body);
    ::chmod(program.c_str(), 0700);
    // The stub's folder comes first, so it hides an installed aws, while the system folders still
    // provide tools such as sleep. AWS_PROFILE is cleared because it would add arguments.
    env_.set("PATH", dir_.path().string() + ":/usr/bin:/bin").unset("AWS_PROFILE");
  }
  std::string arguments() const { return testing::read_file(dir_ / "aws.args"); }

  ScratchDir dir_;
  ScopedEnv env_;
};

TEST_F(StubCli, ItsOutputOrItsFailureIsTheAnswer) {
  struct Case {
    const char* body;
    Result<AwsCredentials> expected;
  };
  // The three rows are a success, a failing exit whose error text appears trimmed in the message,
  // and a run that ends well but lacks the secret key. The doubled backslashes leave "\r\n" for
  // the shell's printf to expand.
  const Case cases[] = {
      {"printf 'export AWS_ACCESS_KEY_ID=AK\\r\\nexport AWS_SECRET_ACCESS_KEY=SK\\r\\n'",
       AwsCredentials{"AK", "SK", std::nullopt}},
      {"echo '  token expired  ' >&2; exit 255",
       fail("AWS CLI failed: token expired. Run 'aws sso login' or set credentials")},
      {"echo 'export AWS_ACCESS_KEY_ID=AK'", fail("Failed to parse credentials from AWS CLI output")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    install(c.body);
    auto credentials = run_aws_cli(std::chrono::seconds(10));
    // Whether both succeeded is settled first, since the lines below read either the value or the
    // error of both.
    ASSERT_EQ(credentials.has_value(), c.expected.has_value()) << (credentials ? "" : credentials.error());
    if (credentials) EXPECT_TRUE(*credentials == *c.expected);
    else EXPECT_EQ(credentials.error(), c.expected.error());
    EXPECT_EQ(arguments(), "configure export-credentials --format env\n");
  }
}

TEST_F(StubCli, AProfileIsPassedOn) {
  install("exit 1");
  // Set after install(), which clears the variable.
  env_.set("AWS_PROFILE", "dev");
  EXPECT_EQ(aws_cli_argv(), (std::vector<std::string>{"aws", "configure", "export-credentials", "--format", "env",
                                                       "--profile", "dev"}));
  EXPECT_FALSE(run_aws_cli(std::chrono::seconds(10)));
  EXPECT_EQ(arguments(), "configure export-credentials --format env --profile dev\n");
}

TEST_F(StubCli, AHangingCliIsKilledAtTheLimit) {
  // The stub's child keeps the pipes open, so only the group kill ends it.
  install("echo $$ > \"$0.pid\"; sleep 30 & sleep 30");
  const auto started = std::chrono::steady_clock::now();
  auto credentials = run_aws_cli(std::chrono::milliseconds(300));
  // The stub would sleep for 30 seconds, so ending well before that shows that the 300 ms limit
  // cut the run short.
  EXPECT_LT(std::chrono::steady_clock::now() - started, corvane::testing::scaled(std::chrono::seconds(5)));
  ASSERT_FALSE(credentials);
  EXPECT_TRUE(credentials.error().starts_with("AWS CLI failed: timed out")) << credentials.error();
  // The script wrote $$, its own pid, before it slept. That pid serves as the group's id below, as
  // it does when a command is started as leader of its own group.
  const std::string pid = testing::read_file(dir_ / "aws.pid");
  ASSERT_FALSE(pid.empty());
  EXPECT_EQ(live_members(std::stoi(pid)), 0);
}

TEST_F(StubCli, AMissingCliSaysHowToGetCredentials) {
  // The folder holds no aws and the system folders are left out, so an installed CLI cannot be
  // found either. The start itself fails, which has its own message, apart from that of a CLI that
  // ran and failed.
  env_.set("PATH", dir_.path().string());
  auto credentials = run_aws_cli(std::chrono::seconds(10));
  ASSERT_FALSE(credentials);
  EXPECT_EQ(credentials.error(),
            "Failed to run aws CLI: No such file or directory. Install AWS CLI or set "
            "AWS_ACCESS_KEY_ID/AWS_SECRET_ACCESS_KEY");
}

}  // namespace
}  // namespace corvane::providers::agentcore
