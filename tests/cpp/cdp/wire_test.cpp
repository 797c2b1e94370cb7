/*
 * Checks the text that goes to and comes from the browser's socket. Commands are turned into text
 * by to_text; incoming text goes through parse_message, whose result is sorted by kind() and then
 * emptied by take_reply or take_event. raw_message works apart from that path: it keeps the text
 * as it came and picks out a session id even where parse_message would refuse the message.
 */
#include "cli/src/native/cdp/wire.hpp"

#include <gtest/gtest.h>

namespace corvane::cdp {
namespace {

// The outer members keep a fixed order of id, method, params and sessionId, whereas keys inside
// params are sorted.
TEST(CdpCommandText, IsCompactInFieldOrder) {
  EXPECT_EQ(to_text(CdpCommand{1, "Browser.getVersion", std::nullopt, std::nullopt}).value(),
            R"({"id":1,"method":"Browser.getVersion"})");

  // Filled in reverse on purpose of the check: b goes in before a and d before c, yet the text has
  // them sorted.
  Json params = Json::object();
  params["b"] = 1;
  params["a"] = {{"d", 1}, {"c", "\xc3\xa9"}};
  EXPECT_EQ(to_text(CdpCommand{2, "Runtime.evaluate", params, "S1"}).value(),
            "{\"id\":2,\"method\":\"Runtime.evaluate\",\"params\":{\"a\":{\"c\":\"\xc3\xa9\",\"d\":1},"
            "\"b\":1},\"sessionId\":\"S1\"}");
  // An empty params object is still written; only an absent one is left out.
  EXPECT_EQ(to_text(CdpCommand{3, "X.y", Json::object(), std::nullopt}).value(),
            R"({"id":3,"method":"X.y","params":{}})");
}

// The byte FF cannot occur in UTF-8. It is written as the replacement character U+FFFD, bytes EF
// BF BD, so one bad byte does not stop the command.
TEST(CdpCommandText, ReplacesInvalidUtf8InsteadOfFailing) {
  auto text = to_text(CdpCommand{4, "Input.insertText", Json{{"text", std::string("a\xff")}}, std::nullopt});
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "{\"id\":4,\"method\":\"Input.insertText\",\"params\":{\"text\":\"a\xef\xbf\xbd\"}}");
}

// An id makes a message a reply even when it also has a method. A null id counts as none, so the
// method decides next, and with neither the kind is Other.
TEST(CdpMessageRead, KindFollowsIdThenMethod) {
  const std::pair<const char*, CdpMessage::Kind> cases[] = {
      {R"({"id":1,"result":{}})", CdpMessage::Kind::Reply},
      {R"({"id":1,"method":"Page.loadEventFired"})", CdpMessage::Kind::Reply},
      {R"({"method":"Page.loadEventFired","params":{}})", CdpMessage::Kind::Event},
      {R"({"id":null,"method":"A.b"})", CdpMessage::Kind::Event},
      {R"({})", CdpMessage::Kind::Other},
      {R"({"sessionId":"S"})", CdpMessage::Kind::Other},
  };
  for (auto [text, kind] : cases) {
    auto message = parse_message(text);
    ASSERT_TRUE(message) << text << ": " << message.error();
    EXPECT_EQ(message->kind(), kind) << text;
  }
}

// An error wins even when a result is present. A missing result and a null one both give a JSON
// null, so callers cannot tell them apart.
TEST(CdpMessageRead, ReplyOutcomeErrorFirstThenResultThenNull) {
  auto outcome = [](const char* text) { return take_reply(parse_message(text).value()); };
  EXPECT_EQ(outcome(R"({"id":1,"result":{"a":1}})").value(), Json({{"a", 1}}));
  EXPECT_EQ(outcome(R"({"id":1,"result":null})").value(), Json(nullptr));
  EXPECT_EQ(outcome(R"({"id":1})").value(), Json(nullptr));
  auto failed = outcome(R"({"id":1,"result":{},"error":{"code":-32000,"message":"boom","data":"d"}})");
  ASSERT_FALSE(failed);
  EXPECT_EQ(to_string(failed.error()), "boom");
  EXPECT_EQ(failed.error().code, -32000);
  EXPECT_EQ(failed.error().data, "d");
}

TEST(CdpMessageRead, IgnoresUnknownMembersAtEveryLevel) {
  auto message = parse_message(
      R"({"id":3,"extra":{"deep":[1,{"x":"\ud800"}]},"result":{"v":1},"error":null,"sessionId":"S"})");
  ASSERT_TRUE(message) << message.error();
  EXPECT_EQ(message->result, Json({{"v", 1}}));
  EXPECT_FALSE(message->error);
  EXPECT_EQ(message->sessionId, "S");
  auto with_error = parse_message(R"({"id":3,"error":{"message":"m","extra":5}})");
  ASSERT_TRUE(with_error) << with_error.error();
  EXPECT_EQ(with_error->error->message, "m");
}

TEST(CdpMessageRead, ArrayFormListsAllSixMembers) {
  // The id comes first, the error third and the session last. The error is itself an array of
  // three, with its message in the middle.
  auto message = parse_message(R"([7,null,[null,"bad",null],null,null,"S"])");
  ASSERT_TRUE(message) << message.error();
  EXPECT_EQ(message->id, 7u);
  EXPECT_EQ(message->error->message, "bad");
  EXPECT_EQ(message->sessionId, "S");
}

// The position is where reading stopped, with columns counted from 1. In the first case the 5 is
// character 28. In the array with seven entries the sixth completes the message, so the seventh,
// at column 29, is reported as trailing.
TEST(CdpMessageRead, FailuresCarryTheReadersTextAndPosition) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"id":7,"error":{"message":5}})", "invalid type: integer `5`, expected a string at line 1 column 28"},
      {R"({"id":1,"error":{}})", "missing field `message` at line 1 column 18"},
      {R"({"id":1,"error":{"message":"m","data":{}}})", "invalid type: map, expected a string at line 1 column 38"},
      {R"({"id":1,"error":"boom"})", "invalid type: string \"boom\", expected struct CdpError at line 1 column 22"},
      {R"({"id":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 8"},
      {R"({"id":1.5})", "invalid type: floating point `1.5`, expected u64 at line 1 column 9"},
      {R"({"id":1,"id":2})", "duplicate field `id` at line 1 column 12"},
      {R"({"id":1} {})", "trailing characters at line 1 column 10"},
      {R"(5)", "invalid type: integer `5`, expected struct CdpMessage at line 1 column 1"},
      {R"(null)", "invalid type: null, expected struct CdpMessage at line 1 column 4"},
      {R"([1,null,null,null,null])", "invalid length 5, expected struct CdpMessage with 6 elements at line 1 column 23"},
      {R"([1,null,null,null,null,null,null])", "trailing characters at line 1 column 29"},
      {R"([1,null,[5],null,null,null])", "invalid length 1, expected struct CdpError with 3 elements at line 1 column 11"},
      {R"({"id":1,"method":"\ud800"})", "unexpected end of hex escape at line 1 column 25"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (auto [text, error] : cases) {
    auto message = parse_message(text);
    ASSERT_FALSE(message) << text;
    EXPECT_EQ(message.error(), error) << text;
  }
}

TEST(CdpEventTake, CarriesMethodParamsAndSession) {
  // An event sent without params gets a JSON null, not an empty object, so handlers must expect
  // both.
  CdpEvent event = take_event(parse_message(R"({"method":"Page.loadEventFired"})").value());
  EXPECT_EQ(event.method, "Page.loadEventFired");
  EXPECT_EQ(event.params, Json(nullptr));
  EXPECT_FALSE(event.session_id);

  // The shared event is const, so a receiver that wants to change it takes a copy; the copy is
  // what gets checked.
  SharedEvent shared = std::make_shared<const CdpEvent>(
      take_event(parse_message(R"({"method":"A.b","params":{"x":[1]},"sessionId":"S"})").value()));
  CdpEvent copy = *shared;
  EXPECT_EQ(copy.params, Json::parse(R"({"x":[1]})"));
  EXPECT_EQ(copy.session_id, "S");
}

// Only a string at the top level counts: a number, a nested sessionId, an array or text that is
// not JSON gives no session and no failure.
TEST(RawCdpMessageTap, SessionIdOnlyFromATopLevelString) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {R"({"method":"A.b","sessionId":"S"})", "S"},
      {R"({"method":"A.b","sessionId":5})", std::nullopt},
      {R"({"params":{"sessionId":"inner"}})", std::nullopt},
      {R"(not json)", std::nullopt},
      {R"(["sessionId"])", std::nullopt},
      // Content the frame reader repairs does not hide the session.
      {R"({"method":"Runtime.consoleAPICalled","params":{"args":[{"value":"\ud800"}]},"sessionId":"S"})", "S"},
      {R"({"id":3,"extra":{"x":"\udc00"},"sessionId":"S2"})", "S2"},
  };
  for (const auto& [text, session] : cases) {
    RawCdpMessage raw = raw_message(text);
    // The text is kept unchanged in every case, even when it cannot be parsed.
    EXPECT_EQ(raw.text, text);
    EXPECT_EQ(raw.session_id, session) << text;
  }
}

}  // namespace
}  // namespace corvane::cdp
