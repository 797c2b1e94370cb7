/*
 * Follows an action policy from JSON text to decisions about action names, and through later
 * changes of its file. Most tests write policy.json into a scratch directory, load it, ask check
 * about a name and compare the exact decision or error text. A reload that fails must leave the
 * last good rules in force. A policy named by an environment variable is stricter at the start: if
 * its file cannot be loaded, the policy still exists and denies actions until a reload succeeds.
 */
#include "cli/src/native/policy/action_policy.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/bounded_read.hpp"
#include "tests/support/scoped_env.hpp"

namespace corvane::policy {
namespace {

using Kind = PolicyDecision::Kind;
using corvane::testing::read_bounded;
using corvane::testing::ScopedEnv;
using corvane::testing::ScratchDir;

// Writes to the same policy.json each time, so a test can later change or replace the file behind
// the policy it got. It uses EXPECT because gtest's ASSERT macros return without a value and so do
// not fit a function that returns one.
ActionPolicy load_text(const ScratchDir& dir, const std::string& text) {
  auto policy = ActionPolicy::load(dir.write("policy.json", text));
  EXPECT_TRUE(policy.has_value()) << (policy ? "" : policy.error());
  return std::move(*policy);
}

// The cases fix the order of the rules: deny beats confirm, confirm beats both the allow list and
// the default, and the default comes last. With a filled allow list, a name outside it is denied
// unless the default is allow. The default is matched in any letter case but not trimmed, so "
// deny" does not deny. Action names must match exactly: "Navigate" does not cover navigate, and
// "tab_*" is no pattern.
TEST(ActionPolicyCheck, DecisionRules) {
  struct Case {
    const char* policy;
    const char* action;
    PolicyDecision expected;
  } cases[] = {
      {R"({"default":"DENY"})", "click", PolicyDecision::deny("Action 'click' denied: default policy is deny")},
      {R"({"default":"Deny"})", "navigate", PolicyDecision::deny("Action 'navigate' denied: default policy is deny")},
      {R"({"default":" deny"})", "click", PolicyDecision::allow()},
      {R"({"default":"deny "})", "click", PolicyDecision::allow()},
      {R"({"default":"allow"})", "click", PolicyDecision::allow()},
      {R"({})", "click", PolicyDecision::allow()},
      {R"({"allow":[],"default":"deny"})", "click", PolicyDecision::allow()},
      {R"({"allow":["navigate"]})", "click", PolicyDecision::deny("Action 'click' is not in the allow list")},
      {R"({"allow":["navigate"]})", "navigate", PolicyDecision::allow()},
      {R"({"allow":["navigate"],"default":"deny"})", "click", PolicyDecision::deny("Action 'click' is not in the allow list")},
      {R"({"allow":["navigate"],"default":"allow"})", "click", PolicyDecision::allow()},
      {R"({"deny":["navigate"],"confirm":["navigate"]})", "navigate", PolicyDecision::deny("Action 'navigate' is denied by policy")},
      {R"({"confirm":["navigate"],"allow":["navigate"]})", "navigate", PolicyDecision::requires_confirmation()},
      {R"({"confirm":["navigate"],"default":"deny"})", "navigate", PolicyDecision::requires_confirmation()},
      {R"({"deny":["Navigate"]})", "navigate", PolicyDecision::allow()},
      {R"({"deny":[" click"]})", "click", PolicyDecision::allow()},
      {R"({"deny":["tab_*"]})", "tab_new", PolicyDecision::allow()},
      {R"({"deny":null,"allow":null,"default":null})", "click", PolicyDecision::allow()},
  };
  ScratchDir dir;
  for (const auto& c : cases) {
    ActionPolicy policy = load_text(dir, c.policy);
    // Compares the message along with the kind, so the cases also tell which rule made the
    // decision.
    EXPECT_EQ(policy.check(c.action), c.expected) << c.policy << " / " << c.action;
  }
}

// A known field may appear once, while unknown keys are passed over even when doubled or when they
// hold an "allow" of their own. Columns count from 1 and mostly point at the last character of the
// offending token: in the first case the second "allow" fills columns 16 to 22, so 22 is reported.
// A map is reported one place before its brace, at column 11.
TEST(ActionPolicyFile, StrictFormat) {
  struct Case {
    const char* text;
    const char* error;  // null: accepted
  } cases[] = {
      {R"({"allow":["a"],"allow":["b"]})", "duplicate field `allow` at line 1 column 22"},
      {R"({"default":"deny","default":"allow"})", "duplicate field `default` at line 1 column 27"},
      {R"({"note":1,"note":2,"deny":["x"]})", nullptr},
      {R"({"other":{"allow":1,"allow":2}})", nullptr},
      {R"({"default":5})", "invalid type: integer `5`, expected a string at line 1 column 12"},
      {R"({"allow":"navigate"})", "invalid type: string \"navigate\", expected a sequence at line 1 column 19"},
      {R"({"deny":["a",true]})", "invalid type: boolean `true`, expected a string at line 1 column 17"},
      {R"({"confirm":{}})", "invalid type: map, expected a sequence at line 1 column 11"},
      {R"("deny")", "invalid type: string \"deny\", expected struct PolicyFile at line 1 column 6"},
      {R"({"deny":[]} x)", "trailing characters at line 1 column 13"},
      {" \n{\"deny\":[]} \n\t", nullptr},
  };
  for (const auto& c : cases) {
    auto rules = parse_policy_rules(c.text);
    if (c.error) {
      ASSERT_FALSE(rules.has_value()) << c.text;
      EXPECT_EQ(rules.error(), c.error) << c.text;
    } else {
      EXPECT_TRUE(rules.has_value()) << c.text << ": " << rules.error();
    }
  }
}

// The prefix tells the two stages apart: trouble with getting the text is a read failure, trouble
// with its syntax is invalid JSON.
TEST(ActionPolicyLoad, ReportsReadAndParseFailures) {
  ScratchDir dir;
  auto missing = ActionPolicy::load(dir.path() / "absent.json");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "Failed to read policy file: No such file or directory");

  auto directory = ActionPolicy::load(dir.path());
  ASSERT_FALSE(directory.has_value());
  EXPECT_EQ(directory.error(), "Failed to read policy file: Is a directory");

  auto invalid = ActionPolicy::load(dir.write("bad.json", "{\"deny\": ["));
  ASSERT_FALSE(invalid.has_value());
  EXPECT_TRUE(invalid.error().starts_with("Invalid policy JSON: ")) << invalid.error();

  // The byte e9 opens a three-byte UTF-8 sequence but is followed by a quote, so the text is
  // refused as a read failure before its JSON is judged.
  auto latin1 = ActionPolicy::load(dir.write("latin1.json", "{\"deny\":[\"caf\xe9\"]}"));
  ASSERT_FALSE(latin1.has_value());
  EXPECT_EQ(latin1.error(), "Failed to read policy file: stream did not contain valid UTF-8");
}

TEST(ActionPolicyLoad, OnlyABoundedRegularFileIsRead) {
  ScratchDir dir;
  auto fifo = dir.path() / "fifo.json";
  // Opening a fifo for reading normally blocks until a writer comes, and none comes here, so load
  // has to turn it down without waiting.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto device = dir.path() / "device.json";
  // The check must look through the link at what it points to, which is a device and not a regular
  // file.
  std::filesystem::create_symlink("/dev/null", device);
  const std::string rules = R"({"deny":["click"]})";
  // The rules take 18 bytes and spaces fill the rest up to 1,048,576, which is still accepted; the
  // next file is one byte longer and is not. Trailing spaces are valid JSON whitespace, so only
  // the size can decide.
  auto at_cap = dir.write("at-cap.json", rules + std::string((1 << 20) - rules.size(), ' '));
  auto over_cap = dir.write("over-cap.json", rules + std::string((1 << 20) - rules.size() + 1, ' '));
  struct Case {
    std::filesystem::path path;
    const char* error;  // null: loads
  } cases[] = {
      {fifo, "Failed to read policy file: not a regular file"},
      {device, "Failed to read policy file: not a regular file"},
      {over_cap, "Failed to read policy file: larger than 1 MiB"},
      {at_cap, nullptr},
      {dir.path(), "Failed to read policy file: Is a directory"},
  };
  for (const auto& c : cases) {
    auto policy = read_bounded(c.path, [&] { return ActionPolicy::load(c.path); });
    if (c.error) {
      ASSERT_FALSE(policy.has_value()) << c.path;
      EXPECT_EQ(policy.error(), c.error) << c.path;
    } else {
      ASSERT_TRUE(policy.has_value()) << c.path << ": " << policy.error();
      // The rule at the front of the padded file must really be in force, not just the load
      // reported as good.
      EXPECT_EQ(policy->check("click").kind, Kind::Deny);
    }
  }
}

// The file type has to be checked on each reload too, since the path may lead to something else
// than it did at the first load.
TEST(ActionPolicyReload, AFifoSwappedInIsRefusedAndTheRulesStay) {
  ScratchDir dir;
  ActionPolicy policy = load_text(dir, R"({"deny":["click"]})");
  auto fifo = dir.path() / "swap.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The fifo is made under another name because mkfifo fails on an existing path; rename then
  // replaces the policy file in one step.
  std::filesystem::rename(fifo, dir.path() / "policy.json");
  auto reloaded = read_bounded(dir.path() / "policy.json", [&] { return policy.reload(); });
  ASSERT_FALSE(reloaded.has_value());
  EXPECT_EQ(reloaded.error(), "Failed to read policy file: not a regular file");
  EXPECT_EQ(policy.check("click").kind, Kind::Deny);
}

// Walks one policy through a good change, a broken file and a missing file. The steps build on
// each other: after the first reload the rule in force is the one against fill, and both failures
// must keep it.
TEST(ActionPolicyReload, ChangesTakeEffectAndFailuresKeepTheLastGoodPolicy) {
  ScratchDir dir;
  ActionPolicy policy = load_text(dir, R"({"deny":["click"]})");
  EXPECT_EQ(policy.check("click").kind, Kind::Deny);
  EXPECT_EQ(policy.check("fill").kind, Kind::Allow);

  // Same size as before, written right after the first read.
  dir.write("policy.json", R"({"deny":["fill"]} )");
  // Both texts are 18 bytes long, the trailing space making up for the shorter name, so the size
  // alone cannot show the change.
  ASSERT_TRUE(policy.reload().has_value());
  EXPECT_EQ(policy.check("click").kind, Kind::Allow);
  EXPECT_EQ(policy.check("fill").kind, Kind::Deny);

  dir.write("policy.json", R"({"deny":["fill"],)");
  auto broken = policy.reload();
  ASSERT_FALSE(broken.has_value());
  EXPECT_TRUE(broken.error().starts_with("Invalid policy JSON: "));
  EXPECT_EQ(policy.check("fill").kind, Kind::Deny);
  // The unchanged broken file keeps failing rather than passing silently.
  EXPECT_FALSE(policy.reload().has_value());

  std::filesystem::remove(dir.path() / "policy.json");
  auto gone = policy.reload();
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error(), "Failed to read policy file: No such file or directory");
  EXPECT_EQ(policy.check("fill").kind, Kind::Deny);
  // The path outlives the failures, so a later reload still knows where to look.
  EXPECT_EQ(policy.path(), dir.path() / "policy.json");
}

TEST(ActionPolicyReload, SettledFileRewrittenInPlaceIsReadAgain) {
  ScratchDir dir;
  auto file = dir.write("policy.json", R"({"deny":["click"]})");
  // Let the file's times fall behind the clock so the stamp is trusted.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  // load_text writes the file anew before loading it, which makes it fresh again; hence the second
  // wait before the reload of the unchanged file.
  ActionPolicy policy = load_text(dir, R"({"deny":["click"]})");
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  ASSERT_TRUE(policy.reload().has_value());
  EXPECT_EQ(policy.check("click").kind, Kind::Deny);

  // "fills" is as long as "click", so the size stays the same and the reload has to notice the
  // rewrite by other means.
  dir.write("policy.json", R"({"deny":["fills"]})");
  ASSERT_TRUE(policy.reload().has_value());
  EXPECT_EQ(policy.check("click").kind, Kind::Allow);
  EXPECT_EQ(policy.check("fills").kind, Kind::Deny);
}

class ActionPolicyFromEnv : public ::testing::Test {
 protected:
  // Clears both variables so that values from the shell running the tests cannot choose a policy.
  void SetUp() override { env.unset("CORVANE_ACTION_POLICY").unset("CORVANE_POLICY"); }
  ScopedEnv env;
  ScratchDir dir;
};

TEST_F(ActionPolicyFromEnv, NoVariableNoPolicy) { EXPECT_FALSE(ActionPolicy::load_if_exists().has_value()); }

TEST_F(ActionPolicyFromEnv, FirstVariableWins) {
  env.set("CORVANE_ACTION_POLICY", dir.write("a.json", R"({"deny":["a"]})").string());
  env.set("CORVANE_POLICY", dir.write("b.json", R"({"deny":["b"]})").string());
  auto policy = ActionPolicy::load_if_exists();
  ASSERT_TRUE(policy.has_value());
  EXPECT_EQ(policy->check("a").kind, Kind::Deny);
  EXPECT_EQ(policy->check("b").kind, Kind::Allow);

  env.unset("CORVANE_ACTION_POLICY");
  policy = ActionPolicy::load_if_exists();
  ASSERT_TRUE(policy.has_value());
  EXPECT_EQ(policy->check("b").kind, Kind::Deny);
}

// Having no policy and having one that cannot be loaded are different results: the first is an
// empty optional, the second a policy object that denies and can recover.
TEST_F(ActionPolicyFromEnv, UnloadableFileDeniesEverythingUntilItLoads) {
  auto file = dir.path() / "policy.json";
  env.set("CORVANE_POLICY", file.string());
  ::testing::internal::CaptureStderr();
  auto policy = ActionPolicy::load_if_exists();
  std::string warning = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(policy.has_value());
  EXPECT_EQ(warning, "Warning: action policy file '" + file.string() +
                         "' could not be loaded (Failed to read policy file: No such file or directory); "
                         "every action is denied until it loads\n");
  // The denial carries the path and the reason, so whoever is refused can see that the file is at
  // fault and not a rule.
  EXPECT_EQ(policy->check("click"),
            PolicyDecision::deny("policy file '" + file.string() +
                                 "' could not be loaded: Failed to read policy file: No such file or directory"));

  // The file now exists but does not parse, and the denial must name this newer reason instead of
  // the missing file.
  dir.write("policy.json", "{oops");
  EXPECT_FALSE(policy->reload().has_value());
  auto still = policy->check("click");
  EXPECT_EQ(still.kind, Kind::Deny);
  EXPECT_NE(still.message.find("Invalid policy JSON: "), std::string::npos) << still.message;

  dir.write("policy.json", R"({"deny":["fill"]})");
  // A good reload on the same object ends the general denial, and from here only the file's own
  // rules count.
  ASSERT_TRUE(policy->reload().has_value());
  EXPECT_EQ(policy->check("click").kind, Kind::Allow);
  EXPECT_EQ(policy->check("fill").kind, Kind::Deny);
}

// A variable that is set is used even if its path cannot be loaded. The second file holds {} and
// would allow click, so the denial shows that it was not tried.
TEST_F(ActionPolicyFromEnv, EmptyFirstVariableIsNotSkipped) {
  env.set("CORVANE_ACTION_POLICY", "");
  env.set("CORVANE_POLICY", dir.write("b.json", "{}").string());
  ::testing::internal::CaptureStderr();
  auto policy = ActionPolicy::load_if_exists();
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(policy.has_value());
  EXPECT_EQ(policy->path(), "");
  EXPECT_EQ(policy->check("click").kind, Kind::Deny);
}

}  // namespace
}  // namespace corvane::policy
