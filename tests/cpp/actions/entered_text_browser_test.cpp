// Text that commands enter into a page is hidden from dashboard clients, not
// from the caller; against a real headless Chromium.

#include <gtest/gtest.h>

#include "tests/cpp/actions/attached_chromium.hpp"
#include "tests/support/stream_feed.hpp"

namespace corvane::actions {
namespace {

// Runs text commands against one input field in a live page and compares two views of each: the
// answer that goes back to the caller, and the command and result messages that the feed collects.
// The feed's server is put into the daemon state once the base class has attached, so each command
// run afterwards is seen by both sides. All cases share the same page and run in table order, so
// the field's content carries over from one to the next.
class EnteredTextTest : public AttachedChromiumTest {
 protected:
  void SetUp() override {
    AttachedChromiumTest::SetUp();
    // A fatal failure in the base SetUp returns only from that function, so this line still runs
    // and must cope with a null state.
    if (state) state->stream_server = feed.server;
  }

  testing::StreamFeed feed;
};

TEST_F(EnteredTextTest, DashboardSeesNoEnteredText) {
  Json set = run({{"action", "setcontent"}, {"html", "<input id='f'>"}});
  ASSERT_EQ(set["success"], true) << set;
  struct Case {
    Json command;
    Json caller_data;  // the caller's answer, without the envelope's keys
    Json shown_params;
    Json shown_data;
  };
  // The order matters: setvalue leaves "pin", keyboard appends "k" and inserttext appends "t",
  // which gives the "pinkt" that the last case reads back.
  const Case cases[] = {
      {{{"action", "fill"}, {"selector", "#f"}, {"value", "s3cret"}},
       {{"filled", "#f"}},
       {{"action", "fill"}, {"selector", "#f"}, {"value", "[redacted]"}},
       {{"filled", "#f"}}},
      {{{"action", "type"}, {"selector", "#f"}, {"text", "pw"}},
       {{"typed", "pw"}},
       {{"action", "type"}, {"selector", "#f"}, {"text", "[redacted]"}},
       {{"typed", "[redacted]"}}},
      {{{"action", "setvalue"}, {"selector", "#f"}, {"value", "pin"}},
       {{"set", "#f"}, {"value", "pin"}},
       {{"action", "setvalue"}, {"selector", "#f"}, {"value", "[redacted]"}},
       {{"set", "#f"}, {"value", "[redacted]"}}},
      {{{"action", "keyboard"}, {"subaction", "type"}, {"text", "k"}},
       {{"typed", "k"}},
       {{"action", "keyboard"}, {"subaction", "type"}, {"text", "[redacted]"}},
       {{"typed", "[redacted]"}}},
      {{{"action", "inserttext"}, {"text", "t"}},
       {{"inserted", true}},
       {{"action", "inserttext"}, {"text", "[redacted]"}},
       {{"inserted", true}}},
      {{{"action", "inputvalue"}, {"selector", "#f"}},
       {{"value", "pinkt"}},
       {{"action", "inputvalue"}, {"selector", "#f"}},
       {{"value", "pinkt"}}},  // a query is shown as it is
  };
  for (const auto& c : cases) {
    // Emptied for each case, because the checks below expect exactly one command and one result
    // message.
    feed.clear();
    Json response = run(c.command);
    ASSERT_EQ(response["success"], true) << response;
    Json data = response["data"];
    // Erasing a key that is absent does nothing, so one list serves all commands.
    for (const char* key : {"refGeneration", "targetId", "lifecycle"}) data.erase(key);
    EXPECT_EQ(data, c.caller_data) << c.command;
    const auto commands = feed.of("command");
    const auto results = feed.of("result");
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0]["params"], c.shown_params);
    ASSERT_EQ(results.size(), 1u);
    Json shown = results[0]["data"];
    for (const char* key : {"refGeneration", "targetId", "lifecycle"}) shown.erase(key);
    EXPECT_EQ(shown, c.shown_data) << c.command;
  }
}

}  // namespace
}  // namespace corvane::actions
