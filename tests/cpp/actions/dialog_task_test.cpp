// The dialog auto-dismiss task, against a scripted peer and a real Chromium.

#include <gtest/gtest.h>

#include "cli/src/native/actions/tasks/dialog_task.hpp"
#include "tests/cpp/actions/task_fixtures.hpp"
#include "tests/support/scoped_env.hpp"

namespace corvane::actions {
namespace {

using corvane::testing::FakeCdpPeer;
using task_tests::eventually;

// The type is matched exactly: an empty type and a capitalised Alert are left open, like the
// dialogs that need a real choice.
TEST(AutoDismisses, OnlyAlertAndBeforeunload) {
  struct Case {
    const char* type;
    bool dismissed;
  } cases[] = {{"alert", true}, {"beforeunload", true}, {"confirm", false},
               {"prompt", false}, {"", false}, {"Alert", false}};
  for (const auto& c : cases) EXPECT_EQ(auto_dismisses(c.type), c.dismissed) << c.type;
}

// Each call makes a separate event with the same content, so the burst logic has only the object
// itself to tell two openings apart.
cdp::SharedEvent alert_opening() {
  auto event = std::make_shared<cdp::CdpEvent>();
  event->method = "Page.javascriptDialogOpening";
  return event;
}

TEST(DialogBurst, LeavesOpenWhatComesPastTheLimitWithinTheWindow) {
  DialogBurst burst;
  const auto start = std::chrono::steady_clock::now();
  std::vector<cdp::SharedEvent> openings;
  // Runs up to and including the limit, which makes one opening more than may be answered. With a
  // limit of 10, those at 0 to 9 ms are answered and the eleventh, at 10 ms, is not.
  for (std::size_t i = 0; i <= kDialogBurstLimit; ++i) openings.push_back(alert_opening());
  for (std::size_t i = 0; i < kDialogBurstLimit; ++i)
    EXPECT_TRUE(burst.answers(openings[i], start + std::chrono::milliseconds(i))) << i;
  const auto late = start + std::chrono::milliseconds(kDialogBurstLimit);
  EXPECT_FALSE(burst.answers(openings.back(), late));
  // The second to ask about an opening gets the first one's answer, and it
  // is not counted again.
  EXPECT_TRUE(burst.answers(openings.front(), late));
  // A refusal stays with its opening: asking again a full window later does not turn it into an
  // answer.
  EXPECT_FALSE(burst.answers(openings.back(), late + kDialogBurstWindow));
  // Once the window has passed the answers since, dialogs are answered again.
  EXPECT_TRUE(burst.answers(alert_opening(), start + kDialogBurstWindow));
  // The window slides. One window after the start, the answer given at 0 ms no longer counts but
  // those from 1 to 9 ms do. That is nine of ten, so there was room for the one opening above and
  // none for this.
  EXPECT_FALSE(burst.answers(alert_opening(), start + kDialogBurstWindow));
  // By now even the answer given one window after the start has dropped out.
  EXPECT_TRUE(burst.answers(alert_opening(), start + 2 * kDialogBurstWindow));
}

using DialogTaskPeerTest = task_tests::PeerStateTest;

TEST_F(DialogTaskPeerTest, AcceptsAlertsOnTheirSessionAndReportsFailures) {
  peer.on_command([](const Json& command, const std::string&) -> std::vector<std::string> {
    std::uint64_t id = command.value("id", 0);
    // Only the session called BAD gets an error reply, which lets one test cover both a successful
    // and a failed dismissal.
    if (command.value("method", "") == "Page.handleJavaScriptDialog" && command.value("sessionId", "") == "BAD")
      return {FakeCdpPeer::error_reply(id, "No dialog is showing")};
    return {FakeCdpPeer::reply(id)};
  });
  state->start_dialog_handler();
  state->start_dialog_handler();  // one task: each dialog is answered once
  ::testing::internal::CaptureStderr();
  // The confirm goes first, so by the time the two later dialogs are answered the task has already
  // passed it over.
  peer.send_text(FakeCdpPeer::event("Page.javascriptDialogOpening", {{"type", "confirm"}, {"message", "Sure?"}}, "S1"));
  peer.send_text(FakeCdpPeer::event("Page.javascriptDialogOpening", {{"type", "alert"}, {"message", "Hello"}}, "S1"));
  peer.send_text(FakeCdpPeer::event("Page.javascriptDialogOpening", {{"type", "beforeunload"}}, "BAD"));
  bool answered = eventually([&] { return commands("Page.handleJavaScriptDialog").size() >= 2; });
  // Leaves time for an answer too many to arrive, and for the failure note to be written after the
  // error reply.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // Capturing ends before the first assertion, because a failed ASSERT leaves the test at once and
  // would leave stderr captured.
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(answered);
  auto handled = commands("Page.handleJavaScriptDialog");
  // A second task would have doubled the answers, and an answered confirm would have added a
  // third.
  ASSERT_EQ(handled.size(), 2u);
  EXPECT_EQ(handled[0]["sessionId"], "S1");
  EXPECT_EQ(handled[0]["params"], (Json{{"accept", true}}));
  EXPECT_EQ(handled[1]["sessionId"], "BAD");
  EXPECT_NE(err.find("[auto-dismiss] alert dialog: Hello\n"), std::string::npos) << err;
  // This event has no message, so the note ends with an empty text instead of being left out.
  EXPECT_NE(err.find("[auto-dismiss] beforeunload dialog: \n"), std::string::npos) << err;
  EXPECT_NE(err.find("[auto-dismiss] failed to dismiss beforeunload dialog: CDP error (Page.handleJavaScriptDialog): "
                     "No dialog is showing\n"),
            std::string::npos)
      << err;
  // The confirm is not just left unanswered; it is not noted either.
  EXPECT_EQ(err.find("confirm"), std::string::npos) << err;
}

TEST_F(DialogTaskPeerTest, NotesPageTextEscapedAndLeavesABurstOpen) {
  peer.on_command([](const Json& command, const std::string&) -> std::vector<std::string> {
    return {FakeCdpPeer::reply(command.value("id", 0))};
  });
  state->start_dialog_handler();
  ::testing::internal::CaptureStderr();
  peer.send_text(FakeCdpPeer::event("Page.javascriptDialogOpening",
                                    {{"type", "alert"}, {"message", "\x1b[2Jgone\nforged line\r"}}, "S1"));
  // Together with the dialog above this makes 13 openings for a limit of 10, so three stay open.
  for (std::size_t i = 0; i < kDialogBurstLimit + 2; ++i)
    peer.send_text(FakeCdpPeer::event("Page.javascriptDialogOpening", {{"type", "alert"}, {"message", "again"}}, "S1"));
  bool answered = eventually([&] { return commands("Page.handleJavaScriptDialog").size() >= kDialogBurstLimit; });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(answered);
  EXPECT_EQ(commands("Page.handleJavaScriptDialog").size(), kDialogBurstLimit);
  // The escape byte and the line breaks from the page appear in escaped form; the only real
  // newline is the one that ends the note. Page text therefore cannot start a line of its own or
  // control the terminal.
  EXPECT_NE(err.find("[auto-dismiss] alert dialog: \\u001b[2Jgone\\nforged line\\r\n"), std::string::npos) << err;
  EXPECT_EQ(err.find('\x1b'), std::string::npos) << err;
  // The limit and the window are spelled out here, while the counts above use the constant, so a
  // change to either constant also needs a change to this text.
  EXPECT_NE(err.find("[auto-dismiss] more than 10 dialogs within 1000 ms: alert dialog left open for the dialog "
                     "command: again\n"),
            std::string::npos)
      << err;
}

TEST_F(DialogTaskPeerTest, NoTaskWhenSwitchedOffOrWithoutBrowser) {
  state->start_dialog_handler();
  ASSERT_TRUE(state->dialog_task);
  state->auto_dialog = false;
  state->start_dialog_handler();  // aborts the running one
  EXPECT_FALSE(state->dialog_task);
  // Switched on again, so that the missing browser is the only reason left for not starting a
  // task.
  state->auto_dialog = true;
  // Moved into a local variable, which keeps the browser alive until the test ends while the state
  // has none.
  auto browser = std::exchange(state->browser, std::nullopt);
  state->start_dialog_handler();
  EXPECT_FALSE(state->dialog_task);
}

class DialogTaskBrowserTest : public task_tests::ChromiumStateTest {};

TEST_F(DialogTaskBrowserTest, AlertIsAcceptedAndNoted) {
  start();
  state->start_dialog_handler();
  ::testing::internal::CaptureStderr();
  // The evaluation returns only once the alert is closed.
  auto value = page_command("Runtime.evaluate",
                            {{"expression", "alert('Hello'); 'after'"}, {"returnByValue", true}});
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(value) << value.error();
  // The value comes from the statement after the alert, so the script went on once the dialog was
  // closed.
  EXPECT_EQ((*value)["result"]["value"], "after");
  EXPECT_NE(err.find("[auto-dismiss] alert dialog: Hello\n"), std::string::npos) << err;
}

TEST_F(DialogTaskBrowserTest, WithAutoDismissOffTheAlertStaysOpen) {
  // In place before start(), after which the state must already have the setting off.
  corvane::testing::ScopedEnv off("CORVANE_NO_AUTO_DIALOG", "1");
  start();
  ASSERT_FALSE(state->auto_dialog);
  state->start_dialog_handler();
  EXPECT_FALSE(state->dialog_task);
  // Subscribed before the script runs, so that the opening event cannot slip by unseen.
  auto events = state->browser->client->subscribe();
  // The timer lets the evaluation return first. A direct alert would hold it up, as nothing here
  // closes the dialog.
  auto opened = page_command("Runtime.evaluate", {{"expression", "setTimeout(() => alert('Stay'), 0); 1"}});
  ASSERT_TRUE(opened) << opened.error();
  bool seen = eventually([&] {
    // Takes everything queued so far; an empty queue ends this attempt, and the next one looks
    // again.
    for (;;) {
      auto event = events.try_receive();
      if (!event) return false;
      if ((*event)->method == "Page.javascriptDialogOpening") return true;
    }
  });
  ASSERT_TRUE(seen);
  // Gives a wrongly started task half a second to close the dialog, in which case the command
  // below would fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // Still open: answering it ourselves succeeds.
  auto accepted = page_command("Page.handleJavaScriptDialog", {{"accept", true}});
  EXPECT_TRUE(accepted) << accepted.error();
}

}  // namespace
}  // namespace corvane::actions
