/*
 * Covers commands that wait for a yes or no before they run. hold_command puts a command in the
 * single pending slot together with the approvals of that moment; handle_deny drops it, and
 * begin_confirm checks the id, the policy and the allowed domains before it takes the command out.
 * The run it returns grants the approvals for as long as it lives. A refused confirmation leaves
 * the slot filled, so the user can try again or deny.
 */
#include "adapter/confirmation.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "tests/support/scoped_env.hpp"

namespace corvane::confirmation {
namespace {

using corvane::testing::ScratchDir;

Json cmd(const char* text) { return Json::parse(text); }

class Confirmations : public ::testing::Test {
 protected:
  std::optional<PendingConfirmation> pending;
  ApprovedActions approved;
  // Works on the two members above, so the tests see in pending and approved what begin_confirm
  // changes.
  ConfirmationSlots slots{pending, approved};

  // Passes the command's own id as the confirmation id, or an empty one if the command has none.
  void hold(const char* command, const char* action) {
    Json c = cmd(command);
    hold_command(pending, c, c.value("id", ""), action, approved);
  }
};

TEST_F(Confirmations, HoldingAnswersWithTheRequestAndReplacesTheOlderCommand) {
  approved = {"tab_switch"};
  Json first = cmd(R"({"id":"c1","action":"navigate","url":"https://a.test/"})");
  Json response = hold_command(pending, first, "c1", "navigate", approved);
  EXPECT_EQ(response.dump(),
            R"({"data":{"action":"navigate","confirmation_id":"c1","confirmation_required":true},"id":"c1","success":true})");
  ASSERT_TRUE(pending.has_value());
  EXPECT_EQ(pending->held_command, first);
  // The approvals are copied when the command is held, so later changes to the set do not reach
  // it.
  EXPECT_EQ(pending->approved_snapshot, std::vector<std::string>{"tab_switch"});

  // Holding a second command replaces c1, and an answer meant for c1 must then fail instead of
  // hitting the newer command.
  hold(R"({"action":"click","selector":"#b"})", "click");
  EXPECT_EQ(pending->confirmation_id, "");
  EXPECT_EQ(pending->action, "click");
  auto stale = handle_deny(cmd(R"({"confirmation_id":"c1"})"), pending);
  ASSERT_FALSE(stale.has_value());
  EXPECT_EQ(stale.error(), "confirmation_id does not match pending confirmation: expected '', got 'c1'");
  ASSERT_TRUE(handle_deny(cmd(R"({"confirmation_id":""})"), pending).has_value());
}

// If confirmation_id is present it decides alone: with 7 or null in it, the id counts as missing
// even though confirmationId would match. The ids are compared as they are, letter case and spaces
// included.
TEST_F(Confirmations, IdentifierRules) {
  PendingConfirmation held{"c9", "navigate", {}, Json::object()};
  struct Case {
    const char* command;
    const char* error;  // null: accepted
  } cases[] = {
      {R"({"confirmation_id":"c9"})", nullptr},
      {R"({"confirmationId":"c9"})", nullptr},
      {R"({"confirmation_id":7,"confirmationId":"c9"})", "Missing confirmation_id"},
      {R"({"confirmation_id":null,"confirmationId":"c9"})", "Missing confirmation_id"},
      {R"({})", "Missing confirmation_id"},
      {R"({"confirmation_id":"C9"})", "confirmation_id does not match pending confirmation: expected 'c9', got 'C9'"},
      {R"({"confirmation_id":"c9 "})", "confirmation_id does not match pending confirmation: expected 'c9', got 'c9 '"},
  };
  for (const auto& c : cases) {
    auto ok = validate_pending_confirmation_id(cmd(c.command), held);
    if (c.error) {
      ASSERT_FALSE(ok.has_value()) << c.command;
      EXPECT_EQ(ok.error(), c.error) << c.command;
    } else {
      EXPECT_TRUE(ok.has_value()) << c.command;
    }
  }
}

TEST_F(Confirmations, DenyDropsTheHeldCommand) {
  auto nothing = handle_deny(cmd(R"({"confirmation_id":"x"})"), pending);
  ASSERT_FALSE(nothing.has_value());
  EXPECT_EQ(nothing.error(), "No pending confirmation");

  hold(R"({"id":"d1","action":"eval"})", "eval");
  // A denial without an id is refused and must not drop the command.
  EXPECT_FALSE(handle_deny(cmd(R"({})"), pending).has_value());
  ASSERT_TRUE(pending.has_value());
  auto denied = handle_deny(cmd(R"({"confirmationId":"d1"})"), pending);
  ASSERT_TRUE(denied.has_value());
  EXPECT_EQ(*denied, cmd(R"({"action":"eval","denied":true})"));
  EXPECT_FALSE(pending.has_value());
}

TEST_F(Confirmations, ConfirmGrantsTheApprovalsOnlyWhileTheRunLives) {
  approved = {"earlier"};
  hold(R"({"id":"n1","action":"navigate","url":"https://a.test/"})", "navigate");
  // Stands for approvals of the surrounding dispatch. They differ from those saved at holding
  // time, so the checks below can tell the two sets apart.
  approved = {"outer"};
  {
    auto run = begin_confirm(cmd(R"({"confirmation_id":"n1"})"), slots, nullptr, nullptr);
    ASSERT_TRUE(run.has_value()) << run.error();
    EXPECT_FALSE(pending.has_value());
    // While the run lives, the set is the saved approvals plus the confirmed action; "outer" is
    // put aside.
    EXPECT_EQ(approved, (ApprovedActions{"earlier", "navigate"}));
    EXPECT_EQ(run->held_command()["url"], "https://a.test/");
    // A nested failure still counts as confirmed: the error travels inside result.
    Json nested = cmd(R"({"id":"n1","success":false,"error":"boom"})");
    EXPECT_EQ(run->data(nested), cmd(R"({"action":"navigate","confirmed":true,"result":{"id":"n1","success":false,"error":"boom"}})"));
  }
  // The end of the run brings back the set that was there before it.
  EXPECT_EQ(approved, ApprovedActions{"outer"});
  // The slot was emptied when the first confirmation began, so the same id cannot run the command
  // twice.
  auto again = begin_confirm(cmd(R"({"confirmation_id":"n1"})"), slots, nullptr, nullptr);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), "No pending confirmation");
}

// A command may need approval under more than one name. Each confirmation must keep the names
// approved before, or the command would stop at tab_new again after plugin_cap is approved.
TEST_F(Confirmations, ChainedConfirmationsCarryEarlierApprovals) {
  const char* command = R"({"id":"k","action":"tab_new","plugins":["p"]})";
  hold(command, "tab_new");
  {
    auto first = begin_confirm(cmd(R"({"confirmation_id":"k"})"), slots, nullptr, nullptr);
    ASSERT_TRUE(first.has_value());
    // The nested run meets a second name that needs confirmation.
    hold(command, "plugin_cap");
  }
  ASSERT_TRUE(pending.has_value());
  // The nested hold took place while the first run was alive, so its snapshot holds tab_new even
  // though the live set is empty again by now.
  EXPECT_EQ(pending->approved_snapshot, std::vector<std::string>{"tab_new"});
  EXPECT_TRUE(approved.empty());
  auto second = begin_confirm(cmd(R"({"confirmation_id":"k"})"), slots, nullptr, nullptr);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(approved, (ApprovedActions{"plugin_cap", "tab_new"}));
}

// The test never reloads the policy itself, so each outcome below depends on begin_confirm reading
// the file again.
TEST_F(Confirmations, PolicyIsReadAgainBeforeConfirming) {
  ScratchDir dir;
  auto file = dir.write("policy.json", R"({"confirm":["navigate"]})");
  auto policy = policy::ActionPolicy::load(file);
  ASSERT_TRUE(policy.has_value());
  hold(R"({"id":"p1","action":"navigate","url":"https://a.test/"})", "navigate");

  dir.write("policy.json", R"({"deny":["navigate"]})");
  auto refused = begin_confirm(cmd(R"({"confirmation_id":"p1"})"), slots, &*policy, nullptr);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Action 'navigate' denied by policy during confirmation: Action 'navigate' is denied by policy");
  ASSERT_TRUE(pending.has_value());

  // A file that does not parse refuses the confirmation with the reload error; the rules read
  // before are not used in its place.
  dir.write("policy.json", R"({"confirm":["navigate"],)");
  auto unreadable = begin_confirm(cmd(R"({"confirmation_id":"p1"})"), slots, &*policy, nullptr);
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_TRUE(unreadable.error().starts_with("Action 'navigate' denied by policy during confirmation: Invalid policy JSON: "))
      << unreadable.error();
  ASSERT_TRUE(pending.has_value());

  // Both refusals kept the command, so the third try can succeed. A rule that asks for
  // confirmation is no obstacle here, since this is the confirmation.
  dir.write("policy.json", R"({"confirm":["navigate"]})");
  EXPECT_TRUE(begin_confirm(cmd(R"({"confirmation_id":"p1"})"), slots, &*policy, nullptr).has_value());
}

TEST_F(Confirmations, AllowedDomainsDuringConfirmation) {
  // One exact name and one wildcard for the names below allowed.test.
  network::DomainFilter filter("example.com, *.allowed.test");
  auto refusal = [&](const char* action, const std::string& reason) {
    return "Action '" + std::string(action) + "' denied by allowed domains during confirmation: " + reason;
  };
  // The reason given when a command names no address to test, such as a tab_close with only a
  // tabId. A navigate without a url is let through instead.
  const std::string untestable = "target cannot be validated against allowed domains";
  // Each cookie in a list is tested, and one bad entry refuses the whole command: x.allowed.test
  // passes, but evil.test beside it does not. Leading dots are dropped first, so "..example.com"
  // is tested as example.com and "..." leaves an empty domain. Without a list the command itself
  // is read as the cookie; a list that is no array is refused.
  struct Case {
    const char* action;
    const char* held;
    std::string error;  // empty: allowed
  } cases[] = {
      {"navigate", R"({"url":"https://example.com/a"})", ""},
      {"navigate", R"({"url":"https://deep.allowed.test/"})", ""},
      {"navigate", R"({"url":"https://other.test/"})", refusal("navigate", "Domain 'other.test' is not in the allowed domains list")},
      {"navigate", R"({"url":"not a url"})", refusal("navigate", "Invalid URL: not a url")},
      {"tab_switch", R"({"url":"https://example.com/"})", ""},
      {"navigate", R"({})", ""},
      {"tab_close", R"({"tabId":"t1"})", refusal("tab_close", untestable)},
      {"tab_switch", R"({})", refusal("tab_switch", untestable)},
      {"state_load", R"({"path":"s.json"})", refusal("state_load", untestable)},
      {"state_save", R"({})", refusal("state_save", untestable)},
      {"cookies_set", R"({"cookies":[{"name":"a","domain":"..example.com"}]})", ""},
      {"cookies_set", R"({"cookies":[{"name":"a","domain":"x.allowed.test"},{"name":"b","url":"https://evil.test/"}]})",
       refusal("cookies_set", "Domain 'evil.test' is not in the allowed domains list")},
      {"cookies_set", R"({"cookies":[{"name":"a","domain":".evil.test"}]})",
       refusal("cookies_set", "Cookie domain '.evil.test' is not in the allowed domains list")},
      {"cookies_set", R"({"cookies":[{"name":"a","domain":"..."}]})", refusal("cookies_set", "empty cookie domain")},
      {"cookies_set", R"({"cookies":[{"name":"a"},{"name":"b"}]})", refusal("cookies_set", untestable)},
      {"cookies_set", R"({"cookies":[]})", refusal("cookies_set", untestable)},
      {"cookies_set", R"({"name":"a","domain":"example.com"})", ""},
      {"cookies_set", R"({"cookies":"x","name":"a"})", refusal("cookies_set", untestable)},
  };
  for (const auto& c : cases) {
    PendingConfirmation held{"i", c.action, {}, cmd(c.held)};
    auto ok = validate_confirmation_allowed_domains(held, filter);
    if (c.error.empty()) {
      EXPECT_TRUE(ok.has_value()) << c.action << " " << c.held << ": " << ok.error();
    } else {
      ASSERT_FALSE(ok.has_value()) << c.action << " " << c.held;
      EXPECT_EQ(ok.error(), c.error);
    }
  }
  // A filter made from a lone comma has no entries and restricts nothing, so the tab_close refused
  // above now passes.
  PendingConfirmation anything{"i", "tab_close", {}, Json::object()};
  EXPECT_TRUE(validate_confirmation_allowed_domains(anything, network::DomainFilter(",")).has_value());
}

TEST_F(Confirmations, DomainRefusalKeepsTheCommandHeld) {
  network::DomainFilter filter("example.com");
  hold(R"({"id":"t","action":"tab_close"})", "tab_close");
  auto refused = begin_confirm(cmd(R"({"confirmation_id":"t"})"), slots, nullptr, &filter);
  ASSERT_FALSE(refused.has_value());
  ASSERT_TRUE(pending.has_value());
  EXPECT_TRUE(approved.empty());
  // Denying by the same id still works, which shows that the slot holds the original command.
  EXPECT_TRUE(handle_deny(cmd(R"({"confirmation_id":"t"})"), pending).has_value());
}

// Adds an approval while it runs, so the test can see that dispatch removes it afterwards. It
// keeps a reference, so the set must outlive the coroutine.
boost::asio::awaitable<Json> nested_dispatch(ApprovedActions& approved) {
  approved.insert("navigate");
  co_return Json("done");
}

TEST(Dispatch, EmptiesTheApprovalsWhenTheDispatchEnds) {
  ApprovedActions approved;
  boost::asio::io_context io;
  std::optional<Json> outcome;
  boost::asio::co_spawn(
      io, [&]() -> boost::asio::awaitable<void> {
        // The result has to come through unchanged although the approvals are emptied around it.
        outcome = co_await dispatch(approved, [&] { return nested_dispatch(approved); });
      },
      boost::asio::detached);
  // Returns as soon as no work is left; the limit turns a dispatch that never ends into a failed
  // comparison instead of a hung test.
  io.run_for(std::chrono::seconds(5));
  EXPECT_EQ(outcome, Json("done"));
  EXPECT_TRUE(approved.empty());

  // The scope object alone does the emptying, and it also clears names that were in the set before
  // it was made.
  approved = {"left"};
  { Dispatch scope(approved); }
  EXPECT_TRUE(approved.empty());
}

}  // namespace
}  // namespace corvane::confirmation
