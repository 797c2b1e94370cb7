// The console and page-error logs: bounded in entries and in bytes, long
// texts cut with a marker.

#include <gtest/gtest.h>

#include <string>

#include "cli/src/native/actions/events/event_log.hpp"

namespace corvane::actions {
namespace {

using json::Json;

Json string_argument(std::string value) { return Json::array({Json{{"type", "string"}, {"value", std::move(value)}}}); }

TEST(EventLog, AThousandMegabyteMessagesStayWithinTheByteBudget) {
  EventTracker tracker;
  const std::string megabyte(std::size_t(1) << 20, 'x');
  for (int i = 0; i < 1000; ++i) {
    std::string text = std::to_string(i) + megabyte;
    tracker.add_console("log", text, string_argument(text));
    tracker.add_error(text, std::nullopt, i, 0);
  }
  EXPECT_LE(tracker.console_bytes(), kEventLogBytes);
  EXPECT_LE(tracker.errors_bytes(), kEventLogBytes);
  ASSERT_FALSE(tracker.console().empty());
  // The newest stay, each cut to what an entry keeps and marked.
  const ConsoleEntry& last = tracker.console().back();
  const std::string marker = "... [" + std::to_string(megabyte.size() + 3 - kEventEntryBytes) + " bytes cut]";
  EXPECT_EQ(last.text, "999" + megabyte.substr(0, kEventEntryBytes - 3) + marker);
  const std::string& argument = last.args[0]["value"].get_ref<const std::string&>();
  EXPECT_LE(argument.size(), kEventEntryBytes + 32);
  EXPECT_TRUE(argument.starts_with("999x") && argument.ends_with(" bytes cut]")) << argument.substr(0, 8);
  EXPECT_EQ(tracker.errors().back().text, last.text);
  EXPECT_GT(tracker.console().size(), kEventLogBytes / (3 * kEventEntryBytes));
  EXPECT_EQ(tracker.console().front().text.substr(0, 3),
            std::to_string(1000 - tracker.console().size()));
}

TEST(EventLog, CutsKeepWholeCharactersAndShareTheEntrysRoom) {
  EventTracker tracker(10, 1000, 10);
  tracker.add_console("log", "aaaaaaaaa\u00e9b", Json::array({Json{{"value", "0123456789ab"}},
                                                               Json{{"description", "more"}}, Json{{"value", 5}}}));
  const ConsoleEntry& entry = tracker.console().back();
  EXPECT_EQ(entry.text, "aaaaaaaaa... [3 bytes cut]");  // the two bytes of é go together
  EXPECT_EQ(entry.args, Json::array({Json{{"value", "0123456789... [2 bytes cut]"}},
                                     Json{{"description", "... [4 bytes cut]"}}, Json{{"value", 5}}}));
  // Short texts are kept as they are.
  tracker.add_console("log", "short", Json::array());
  EXPECT_EQ(tracker.console().back().text, "short");
}

TEST(EventLog, TheByteBudgetDropsTheOldestAndAClearFreesIt) {
  struct Case {
    std::size_t texts;
    std::size_t kept;
  };
  // Ten-byte texts in a 35-byte log of at most 10 entries.
  for (const auto& c : {Case{3, 3}, Case{4, 3}, Case{20, 3}}) {
    EventTracker tracker(10, 35, 10);
    for (std::size_t i = 0; i < c.texts; ++i) tracker.add_error(std::string(9, 'e') + std::to_string(i % 10), {}, {}, {});
    EXPECT_EQ(tracker.errors().size(), c.kept) << c.texts;
    EXPECT_EQ(tracker.errors_bytes(), 10 * c.kept);
    EXPECT_EQ(tracker.errors().back().text.back(), char('0' + (c.texts - 1) % 10));
  }
  EventTracker tracker(10, 35, 10);
  for (int i = 0; i < 3; ++i) tracker.add_console("log", "0123456789", Json::array());
  tracker.clear_console();
  EXPECT_EQ(tracker.console_bytes(), 0u);
  for (int i = 0; i < 3; ++i) tracker.add_console("log", "0123456789", Json::array());
  EXPECT_EQ(tracker.console().size(), 3u);
}

}  // namespace
}  // namespace corvane::actions
