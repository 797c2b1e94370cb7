// The command line's grammar: lines and the JSON commands they stand for,
// lines it refuses with the word at fault and the nearest valid form, and
// every row of the command reference reachable with all of its options.

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/src/cli/grammar.hpp"

namespace corvane::cli {
namespace {

using Json = nlohmann::json;

// Puts command lines through read_command_line and checks which of its two results comes back: an
// invocation with its JSON command, or a usage error with its message. Two tables hold written-out
// lines, one of accepted and one of refused forms. The later tests start from command_table()
// instead, comparing it with the usage text and rebuilding a full line from each row, so a new row
// is covered without a new case. Lines are cut at white space with no quoting, so a table line
// cannot hold an empty word or one with a space.
std::vector<std::string> split(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// The defaults let a row leave out what it does not set. An empty session here means that none was
// given.
struct Case {
  std::string line;
  Json command;
  std::string session = "";
  bool whole_answer = false;
};

TEST(Grammar, LinesBecomeTheirCommands) {
  // Some rows fix finer points. An empty list item is dropped, so "a,,b" gives two. "last" becomes
  // index -1, and the -120 of "mouse wheel" is read as a value and not as an option.
  // "--input-mode" fills inputMode for click but defaultInputMode for "get title". "--json" sets
  // whole_answer, and for "react tree" the command's own key as well. "--engine" leaves no key in
  // the command. A file ending is matched without regard to case, a path with none is taken, and
  // "pdf" does not check its ending.
  const std::vector<Case> cases = {
      {"open https://a.test --wait-until networkidle",
       {{"action", "navigate"}, {"url", "https://a.test"}, {"waitUntil", "networkidle"}}},
      {"snapshot -i -d 3", {{"action", "snapshot"}, {"interactive", true}, {"maxDepth", 3}}},
      {"find role button click --name Save",
       {{"action", "getbyrole"}, {"role", "button"}, {"subaction", "click"}, {"name", "Save"}}},
      {"role button click --name Save",
       {{"action", "getbyrole"}, {"role", "button"}, {"subaction", "click"}, {"name", "Save"}}},
      {"launch --proxy http://p:8080 --proxy-bypass localhost --no-webmcp --headed",
       {{"action", "launch"}, {"proxy", {{"server", "http://p:8080"}, {"bypass", "localhost"}}}, {"webmcp", false},
        {"headless", false}}},
      {"launch --args a,,b --plugins [1,{\"x\":2}]",
       {{"action", "launch"}, {"args", {"a", "b"}}, {"plugins", Json::parse(R"([1,{"x":2}])")}}},
      {"upload @e4 a.pdf b.pdf", {{"action", "upload"}, {"selector", "@e4"}, {"files", {"a.pdf", "b.pdf"}}}},
      {"set permissions geolocation midi", {{"action", "permissions"}, {"permissions", {"geolocation", "midi"}}}},
      {"tab list --json", {{"action", "tab_list"}}, "", true},
      {"react tree --json", {{"action", "react_tree"}, {"json", true}}, "", true},
      {"--session s click @e2 --input-mode human", {{"action", "click"}, {"selector", "@e2"}, {"inputMode", "human"}},
       "s"},
      {"get title --session work --input-mode smooth --pin-tab",
       {{"action", "title"}, {"defaultInputMode", "smooth"}, {"pinTab", true}}, "work"},
      {"dialog accept yes", {{"action", "dialog"}, {"response", "accept"}, {"promptText", "yes"}}},
      {"find last li text", {{"action", "nth"}, {"index", -1}, {"selector", "li"}, {"subaction", "text"}}},
      {"nth 2 li fill x", {{"action", "nth"}, {"index", 2}, {"selector", "li"}, {"subaction", "fill"}, {"value", "x"}}},
      {"scroll down 500", {{"action", "scroll"}, {"direction", "down"}, {"amount", 500}}},
      {"scroll left", {{"action", "scroll"}, {"direction", "left"}}},
      {"wait #x --state detached", {{"action", "wait"}, {"selector", "#x"}, {"state", "detached"}}},
      {"snapshot -d 0", {{"action", "snapshot"}, {"maxDepth", 0}}},
      {"record start x.webm --fps 60", {{"action", "recording_start"}, {"path", "x.webm"}, {"fps", 60}}},
      {"screenshot shot.JPEG --format jpeg", {{"action", "screenshot"}, {"path", "shot.JPEG"}, {"format", "jpeg"}}},
      {"screenshot shots/page", {{"action", "screenshot"}, {"path", "shots/page"}}},
      {"pdf page.gif", {{"action", "pdf"}, {"path", "page.gif"}}},
      {"mouse wheel -120", {{"action", "wheel"}, {"deltaY", -120}}},
      {"set viewport 800 600 --scale 2.5 --mobile",
       {{"action", "viewport"}, {"width", 800}, {"height", 600}, {"deviceScaleFactor", 2.5}, {"mobile", true}}},
      {"window new --width 640", {{"action", "window_new"}, {"viewport", {{"width", 640}}}}},
      {"set offline", {{"action", "offline"}, {"offline", true}}},
      {"pdf --no-background", {{"action", "pdf"}, {"printBackground", false}}},
      {"storage local set k v", {{"action", "storage_set"}, {"type", "local"}, {"key", "k"}, {"value", "v"}}},
      {"webmcp invoke add {\"title\":\"x\"}",
       {{"action", "webmcp_invoke"}, {"tool", "add"}, {"params", {{"title", "x"}}}}},
      {"--target T1 get url", {{"action", "url"}, {"_targetId", "T1"}}},
      {"install", {{"action", "_run_browser_install()"}}},
      {"wait --timeout 1500 --engine lightpanda", {{"action", "wait"}, {"timeout", 1500}}},
      {"wait url **/done --timeout 18446744073709551615",
       {{"action", "waitforurl"}, {"url", "**/done"}, {"timeout", 18446744073709551615u}}},
  };
  for (const Case& c : cases) {
    auto read = read_command_line(split(c.line));
    // The message is fetched only when the check fails, when the result does hold a usage error.
    // It has to be an ASSERT, as the std::get below would throw on a refused line.
    ASSERT_TRUE(std::holds_alternative<Invocation>(read)) << c.line << ": " << std::get<UsageError>(read).message;
    const auto& invocation = std::get<Invocation>(read);
    // The whole JSON value is compared, so a key too many fails just as a missing one does.
    EXPECT_EQ(invocation.command, c.command) << c.line;
    // This treats an absent session and an empty one alike; the next test tells them apart.
    EXPECT_EQ(invocation.session.value_or(""), c.session) << c.line;
    EXPECT_EQ(invocation.whole_answer, c.whole_answer) << c.line;
  }
}

// A session given empty is a session name of its own (which the program
// refuses), not the default.
TEST(Grammar, AnEmptySessionIsGiven) {
  // The words are passed as a list because split() cannot produce an empty one.
  auto read = read_command_line({"--session", "", "get", "url"});
  ASSERT_TRUE(std::holds_alternative<Invocation>(read));
  // Compared as an optional: one that holds an empty string is not equal to one that holds
  // nothing.
  EXPECT_EQ(std::get<Invocation>(read).session, std::optional<std::string>(""));
  auto without = read_command_line({"get", "url"});
  EXPECT_EQ(std::get<Invocation>(without).session, std::nullopt);
}

TEST(Grammar, RefusalsNameTheWordAndTheNearestForm) {
  // Each line is paired with pieces its message must contain, in no fixed order. The bounds are
  // inclusive: 0 and 61 frames per second are refused here, while 60 is accepted in the table
  // above. Milliseconds must be plain digits, so a sign, a fraction or an exponent is refused even
  // where the number itself is whole, as in 1e12. A screenshot's format is not taken from its
  // path: "x.jpg" without "--format jpeg" is held against png, and the message gives the endings
  // for both.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"opne https://a.test", {"'opne'", "'open <url>'"}},
      {"get titel", {"'get titel'", "'get title'"}},
      {"snapshot --interactiv", {"'--interactiv'", "'--interactive'"}},
      {"fill @e1", {"'fill <selector> <value>'", "<value>"}},
      {"click @e1 @e2", {"'@e2'", "'click <selector>'"}},
      {"snapshot -d deep", {"'deep'", "a whole number"}},
      {"snapshot -d", {"'-d'", "needs a value"}},
      {"touchscreen start {oops", {"'{oops'", "JSON"}},
      {"", {"no command"}},
      {"--bogus open x", {"'--bogus'"}},
      // Values outside the ones the reference lists.
      {"--engine nosuch session", {"'--engine'", "\"chrome\" or \"lightpanda\"", "'nosuch'"}},
      {"--input-mode warp get url", {"'--input-mode'", "\"instant\", \"smooth\" or \"human\"", "'warp'"}},
      {"click @e1 --input-mode warp", {"'click <selector>'", "'--input-mode'", "'warp'"}},
      {"open https://a.test --wait-until loaded", {"'--wait-until'", "\"networkidle\" or \"none\"", "'loaded'"}},
      // Milliseconds are whole.
      {"wait --timeout -1", {"'--timeout'", "a whole number of milliseconds", "'-1'"}},
      {"wait --timeout 1e12", {"'1e12'", "a whole number of milliseconds"}},
      {"wait url **/a --timeout 1.5", {"'1.5'", "a whole number of milliseconds"}},
      {"type @e1 x --delay +5", {"'+5'", "a whole number of milliseconds"}},
      // Options and arguments outside the values or bounds the reference gives.
      {"scroll sideways", {"'scroll [direction] [amount]'", "[direction]", "\"up\", \"down\", \"left\" or \"right\"",
                           "'sideways'"}},
      {"wait #x --state shown", {"'--state'", "\"visible\", \"hidden\", \"attached\" or \"detached\"", "'shown'"}},
      {"screenshot --format gif", {"'--format'", "\"png\" or \"jpeg\"", "'gif'"}},
      {"screenshot x.gif", {"'x.gif'", "png", ".png", "--format jpeg: .jpg or .jpeg"}},
      {"screenshot x.jpg", {"'x.jpg'", "png", ".png", "--format jpeg: .jpg or .jpeg"}},
      {"screenshot x.png --format jpeg", {"'x.png'", "jpeg", ".jpg or .jpeg", "--format png: .png"}},
      {"record start x.webm --fps 61", {"'--fps'", "a whole number from 1 to 60", "'61'"}},
      {"record start x.webm --fps 0", {"'--fps'", "a whole number from 1 to 60", "'0'"}},
      {"video start x.webm --fps 2.5", {"'--fps'", "a whole number from 1 to 60", "'2.5'"}},
      {"set viewport 0 0", {"<width>", "a whole number from 1", "'0'"}},
      {"set viewport 800 -1", {"<height>", "a whole number from 1", "'-1'"}},
      {"snapshot -d -1", {"'-d'", "a whole number from 0", "'-1'"}},
      {"snapshot --depth 1.5", {"'--depth'", "a whole number from 0", "'1.5'"}},
      {"diff snapshot --depth -2", {"'--depth'", "a whole number from 0", "'-2'"}},
  };
  for (const auto& [line, parts] : cases) {
    auto read = read_command_line(split(line));
    // An empty line is split into no words at all, and that too must come back as a usage error.
    ASSERT_TRUE(std::holds_alternative<UsageError>(read)) << line;
    const std::string& message = std::get<UsageError>(read).message;
    // An EXPECT, so one run shows all the missing pieces of a message together with its full text.
    for (const auto& part : parts) EXPECT_NE(message.find(part), std::string::npos) << line << ": " << message;
  }
}

TEST(Grammar, UsageListsTheGlobalOptionsTheCommandWordsAndTheReference) {
  const std::string usage = usage_text();
  EXPECT_TRUE(usage.starts_with("usage: corvane ")) << usage;
  for (std::string_view part : {"  --session <name>\n", "  --engine <engine>\n", "  --json\n",
                                "skills/core/references/commands.md"})
    EXPECT_NE(usage.find(part), std::string::npos) << part;
  // The commands section lists each first word of a row, once.
  const auto from = usage.find("Commands:\n"), to = usage.find("\n\n", from);
  // Has to stop the test here: the offset below is computed from this position and would wrap
  // around if the heading were not found.
  ASSERT_NE(from, std::string::npos);
  // The 10 is the length of "Commands:\n", so the heading is not counted as a listed word. The
  // section runs to the first blank line.
  std::vector<std::string> listed = split(usage.substr(from + 10, to - from - 10));
  std::set<std::string> first_words;
  // Many rows share a first word, as "get title" and "get url" do; the set keeps one of each.
  for (const Row& row : command_table().rows) first_words.emplace(row.words.front());
  EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), first_words);
  // The sets above are equal even if a word is listed twice, because a set drops the repeat.
  // Comparing the plain count finds it.
  EXPECT_EQ(listed.size(), first_words.size());
}

// A sample word for an argument of the kind.
std::string sample(Kind kind) {
  // Each text must be readable as its kind and lie within the bounds a row may set: 7, for one,
  // fits the 1 to 60 of "--fps". A new kind that does not accept a plain word needs its own case,
  // or the rows that use it are refused in the test below.
  switch (kind) {
    case Kind::number:
    case Kind::milliseconds:
    case Kind::whole: return "7";
    case Kind::json: return "{\"k\":1}";
    case Kind::list: return "a,b";
    default: return "word";
  }
}

// Follows a dotted key into nested objects: "viewport.width" finds "viewport" first and then
// "width" inside it. The result is null when any step is missing. Otherwise it points into the
// given command and is valid only as long as that command is.
const Json* at(const Json& command, std::string_view key) {
  const Json* node = &command;
  // The condition finds the next dot, the body steps into the part before it, and remove_prefix
  // drops that part with its dot. What remains after the loop is the last name, looked up below; a
  // key without a dot skips the loop.
  for (std::size_t dot; (dot = key.find('.')) != std::string_view::npos; key.remove_prefix(dot + 1)) {
    auto it = node->find(std::string(key.substr(0, dot)));
    if (it == node->end()) return nullptr;
    node = &*it;
  }
  auto it = node->find(std::string(key));
  return it == node->end() ? nullptr : &*it;
}

// Each row, written with every argument and option it has, is read as that
// row: none is shadowed by another, every key is filled.
TEST(Grammar, EveryRowIsReachableWithAllItsOptions) {
  const CommandTable& table = command_table();
  // The loop below would pass without checking anything if the table were empty, so a minimum size
  // is asked for first.
  ASSERT_GT(table.rows.size(), 150u);
  for (const Row& row : table.rows) {
    // The line is built as the row's own words, then its arguments, then its options. Where a row
    // lists the permitted values, the first of them is used, since a sample word would be refused.
    std::vector<std::string> words(row.words.begin(), row.words.end());
    for (const auto& positional : row.positionals)
      words.push_back(positional.values.empty() ? sample(positional.kind) : std::string(positional.values.front()));
    for (const auto& option : row.options) {
      words.emplace_back(option.flag);
      // An option that takes no value adds its flag alone; a word after it would be read as one
      // argument too many.
      if (option.takes_value)
        words.push_back(option.values.empty() ? sample(option.kind) : std::string(option.values.front()));
    }
    auto read = read_command_line(words);
    ASSERT_TRUE(std::holds_alternative<Invocation>(read)) << row.pattern << ": "
                                                          << std::get<UsageError>(read).message;
    const auto& invocation = std::get<Invocation>(read);
    // Shows shadowing: if another row took the words, the line would still be accepted, but with
    // that row's pattern.
    EXPECT_EQ(invocation.pattern, row.pattern);
    EXPECT_EQ(invocation.command["action"], row.action) << row.pattern;
    // Only the presence of the key is checked, here and for the options. The values have been
    // converted according to their kind, and their exact form is covered by the written-out cases.
    for (const auto& positional : row.positionals) EXPECT_TRUE(at(invocation.command, positional.key)) << row.pattern;
    for (const auto& option : row.options) EXPECT_TRUE(at(invocation.command, option.key)) << row.pattern << option.flag;
    if (!row.fixed.empty()) {
      // The parsed object has a name because items() refers to it, and it must outlive the loop.
      // The values a row fixes have to come through unchanged even with all its options given.
      const Json fixed = Json::parse(row.fixed);
      for (auto& [key, value] : fixed.items()) EXPECT_EQ(invocation.command[key], value) << row.pattern;
    }
  }
}

}  // namespace
}  // namespace corvane::cli
