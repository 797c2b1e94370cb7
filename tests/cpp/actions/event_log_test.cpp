// The console and page-error logs: bounded in entries and in bytes, long
// texts cut with a marker.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/src/native/actions/events/event_log.hpp"

namespace corvane::actions {
namespace {

using json::Json;

// Exercises a tracker that keeps console messages and page errors in two bounded logs, and the
// function that turns a console call's arguments into one line of text. The tests push entries in,
// then read back the kept entries, the byte counts and the JSON form. A tracker built without
// arguments uses the shared limits, while small explicit limits make cuts and drops countable by
// hand. New entries go in at the back and old ones leave at the front.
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
  // The last text is "999" plus 1048576 letters, so what goes beyond kEventEntryBytes is
  // megabyte.size() + 3 - kEventEntryBytes.
  const std::string marker = "... [" + std::to_string(megabyte.size() + 3 - kEventEntryBytes) + " bytes cut]";
  EXPECT_EQ(last.text, "999" + megabyte.substr(0, kEventEntryBytes - 3) + marker);
  const std::string& argument = last.args[0]["value"].get_ref<const std::string&>();
  // The marker comes on top of the kept bytes: with a seven-digit count it is 5 + 7 + 11 = 23
  // bytes, within the 32 allowed here.
  EXPECT_LE(argument.size(), kEventEntryBytes + 32);
  EXPECT_TRUE(argument.starts_with("999x") && argument.ends_with(" bytes cut]")) << argument.substr(0, 8);
  EXPECT_EQ(tracker.errors().back().text, last.text);
  // Text and arguments are cut separately, so an entry stays below three times kEventEntryBytes
  // and the budget must hold more entries than this quotient.
  EXPECT_GT(tracker.console().size(), kEventLogBytes / (3 * kEventEntryBytes));
  // With n entries left the oldest must be number 1000 - n, so 40 kept entries would begin at 960.
  EXPECT_EQ(tracker.console().front().text.substr(0, 3),
            std::to_string(1000 - tracker.console().size()));
}

TEST(EventLog, CutsKeepWholeCharactersAndShareTheEntrysRoom) {
  EventTracker tracker(10, 1000, 10);
  // The text is 9 + 2 + 1 = 12 bytes. A cut at 10 would split the two-byte character, so it moves
  // back to 9 and drops 3.
  tracker.add_console("log", "aaaaaaaaa\u00e9b", Json::array({Json{{"value", "0123456789ab"}},
                                                               Json{{"description", "more"}}, Json{{"value", 5}}}));
  const ConsoleEntry& entry = tracker.console().back();
  EXPECT_EQ(entry.text, "aaaaaaaaa... [3 bytes cut]");  // the two bytes of é go together
  // The arguments share 10 bytes in order: the first string uses them all and loses 2, the
  // description finds no room and loses all 4, and the number is left alone.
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
    // The byte limit decides here, not the entry limit: three texts make 30 bytes, a fourth would
    // make 40, so the oldest goes.
    EventTracker tracker(10, 35, 10);
    for (std::size_t i = 0; i < c.texts; ++i) tracker.add_error(std::string(9, 'e') + std::to_string(i % 10), {}, {}, {});
    EXPECT_EQ(tracker.errors().size(), c.kept) << c.texts;
    EXPECT_EQ(tracker.errors_bytes(), 10 * c.kept);
    // The last digit tells which text is newest: after 20 texts it is 19 % 10 = 9.
    EXPECT_EQ(tracker.errors().back().text.back(), char('0' + (c.texts - 1) % 10));
  }
  EventTracker tracker(10, 35, 10);
  for (int i = 0; i < 3; ++i) tracker.add_console("log", "0123456789", Json::array());
  tracker.clear_console();
  EXPECT_EQ(tracker.console_bytes(), 0u);
  for (int i = 0; i < 3; ++i) tracker.add_console("log", "0123456789", Json::array());
  // Had the clear left the old 30 bytes counted, these three texts would not all fit in 35.
  EXPECT_EQ(tracker.console().size(), 3u);
}

TEST(ConsoleArgs, RemoteObjectsAsTheConsoleLineShowsThem) {
  struct Case {
    const char* name;
    const char* args;  // the call's arguments as the protocol sends them
    const char* text;
  };
  // Strings print bare at the top level but quoted inside a preview. A preview with properties
  // wins over the description, and an argument with nothing to show adds no separator, whereas an
  // empty string does.
  const std::vector<Case> cases{
      {"string, number, object preview",
       R"j([{"type":"string","value":"a"},{"type":"number","value":1,"description":"1"},
           {"type":"object","className":"Object","description":"Object","preview":{"type":"object",
            "overflow":false,"properties":[{"name":"x","type":"number","value":"2"}]}}])j",
       "a 1 {x: 2}"},
      {"array preview quotes strings and drops names",
       R"j([{"type":"object","subtype":"array","description":"Array(2)","preview":{"type":"object","subtype":"array",
            "overflow":false,"properties":[{"name":"0","type":"number","value":"1"},
            {"name":"1","type":"string","value":"b"}]}}])j",
       R"j([1, "b"])j"},
      {"overflow", R"j([{"type":"object","preview":{"overflow":true,"properties":[{"name":"a","type":"number","value":"1"},
            {"name":"b","type":"number","value":"2"},{"name":"c","type":"object"}]}}])j",
       "{a: 1, b: 2, ...}"},
      {"undefined and null", R"j([{"type":"undefined"},{"type":"object","subtype":"null","value":null}])j",
       "undefined null"},
      {"a Map by its description", R"j([{"type":"object","subtype":"map","description":"Map(2)","preview":{
            "subtype":"map","overflow":false,"properties":[],"entries":[]}}])j",
       "Map(2)"},
      {"a map preview without description gives nothing", R"j([{"type":"object","preview":{"subtype":"weakset"}},
            {"type":"string","value":"z"}])j",
       "z"},
      {"a nameless property", R"j([{"type":"object","preview":{"properties":[{"type":"string","value":"v"}]}}])j",
       R"j({?: "v"})j"},
      {"values as JSON", R"j([{"type":"boolean","value":true},{"type":"object","value":{"b":[1,"x"],"a":null}}])j",
       R"j(true {"a":null,"b":[1,"x"]})j"},
      {"description last", R"j([{"type":"function","description":"function f() {}"},
            {"type":"number","unserializableValue":"NaN","description":"NaN"},{"type":"object","preview":{}}])j",
       "function f() {} NaN"},
      {"nothing to show", R"j([{"type":"object"},{"type":"symbol"}])j", ""},
      {"an empty string still counts", R"j([{"type":"string","value":""},{"type":"string","value":"b"}])j", " b"},
      {"no array", R"j({"type":"string","value":"a"})j", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(format_console_args(Json::parse(c.args)), c.text) << c.name;
}

TEST(EventLog, TheThousandAndFirstMessageDropsTheFirst) {
  EventTracker tracker;
  for (int i = 1; i <= 1001; ++i) tracker.add_console("log", std::to_string(i), Json::array());
  // The member is copied out because the returned object is a temporary that ends with this
  // statement.
  const Json messages = tracker.get_console_json()["messages"];
  ASSERT_EQ(messages.size(), 1000u);
  EXPECT_EQ(messages.front()["text"], "2");
  EXPECT_EQ(messages.back()["text"], "1001");
}

}  // namespace
}  // namespace corvane::actions
