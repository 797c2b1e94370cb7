/*
 * Checks the functions that sort incoming CDP text frames and turn replies into values or typed
 * records. The central tests compare the routing in route_frame, with and without a reader for an
 * expected reply, against a slower reference built here from a full parse, the surrogate repair
 * and the id salvage. Both must give the same kind, id, value and failure text, for malformed
 * frames too. Other tables cover the repair, the two ways of finding an id, the URL fix and the
 * handshake headers.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "cli/src/native/cdp/client_connection.hpp"
#include "cli/src/native/cdp/client_frames.hpp"
#include "cli/src/native/cdp/types.hpp"

namespace corvane::cdp {
namespace {

// These are the UTF-8 bytes of U+FFFD, the replacement character.
const std::string kFffd = "\xEF\xBF\xBD";

TEST(ClientFrames, SanitizeLoneSurrogates) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
  };
  // No value means that nothing needed repair. A lone half is replaced by the raw character while
  // other escapes keep their spelling. In the row with two high halves, only the first is lone,
  // because the second pairs with the low half after it.
  const Case cases[] = {
      {R"({"a":"plain"})", std::nullopt},
      {R"("\ud83d\ude00")", std::nullopt},                  // a proper pair stays
      {R"("\uD83D\uDE00")", std::nullopt},                  // either letter case
      {R"("\ud83d")", "\"" + kFffd + "\""},                 // lone high
      {R"("\ude00x")", "\"" + kFffd + "x\""},               // lone low
      {R"("\ud83d\u0041")", "\"" + kFffd + "\\u0041\""},    // high followed by a non-low escape
      {R"("\ud83d\ud83d\ude00")", "\"" + kFffd + "\\ud83d\\ude00\""},
      {R"("\\ud800")", std::nullopt},                        // escaped backslash, then letters
      {R"("\ud8")", std::nullopt},                           // cut short
      {R"("\u00e9")", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_lone_surrogates(c.in), c.out) << c.in;
}

TEST(ClientFrames, ExtractCommandId) {
  struct Case {
    std::string in;
    std::optional<std::uint64_t> id;
  };
  // The id is found in an object or as the first element of an array, even when the rest does not
  // fit a message, as with the numeric error text in the first row. Zero, negative, fractional and
  // repeated ids give none, and neither does text after the closing brace.
  const Case cases[] = {
      {R"({"id":7,"error":{"message":5}})", 7},
      {R"(  {"id":7,"result":[1,{"x":"y"}],"extra":true}  )", 7},
      {R"([9,null,null,null,null,null])", 9},
      {R"({"id":0,"error":{}})", std::nullopt},
      {R"({"id":7,"id":8})", std::nullopt},
      {R"({"id":7} x)", std::nullopt},
      {R"({"id":-1})", std::nullopt},
      {R"({"id":1.5})", std::nullopt},
      {"not json", std::nullopt},
      {R"({"method":"X"})", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_command_id(c.in), c.id) << c.in;
}

// How the full reading of a frame as a CdpMessage sorts it (with the repair
// and the id salvage): the reference that route_frame must agree with.
std::pair<RoutedFrame::Kind, std::uint64_t> full_routing(const std::string& text) {
  // The order matters: a frame that parses is taken as it is, the repair is tried only after a
  // failure, and the id is salvaged only when the repaired text fails as well. A salvaged id still
  // makes the frame a reply, so the waiting command can be told of the failure.
  auto message = parse_message(text);
  if (!message) {
    auto repaired = sanitize_lone_surrogates(text);
    std::string source = repaired ? *repaired : text;
    message = parse_message(source);
    if (!message) {
      auto id = extract_command_id(source);
      return id ? std::pair{RoutedFrame::Kind::Reply, *id} : std::pair{RoutedFrame::Kind::Other, std::uint64_t{0}};
    }
  }
  switch (message->kind()) {
    case CdpMessage::Kind::Reply: return {RoutedFrame::Kind::Reply, *message->id};
    case CdpMessage::Kind::Event: return {RoutedFrame::Kind::Event, 0};
    case CdpMessage::Kind::Other: break;
  }
  return {RoutedFrame::Kind::Other, 0};
}

// The outcome as text, for comparing.
template <class T>
std::string shown(const std::expected<T, ReplyFailure>& outcome) {
  // The kind is printed as its number, which the hand-built "failure 0" text in the routing test
  // has to match.
  if (!outcome) return fmt::format("failure {}: {}", static_cast<int>(outcome.error().kind), outcome.error().message);
  if constexpr (std::is_same_v<T, Json>) return json::dump(*outcome);
  else return json::dump(json::to_json(*outcome));
}

// The typed outcome by the full reading: the generic value, then the record.
template <class R>
std::expected<R, ReplyFailure> full_typed(const std::string& text) {
  // There are two ways to fail: without a usable value the failure is an Error, and a value that
  // does not fit the record R is a Deserialize failure.
  auto value = read_reply_value(text);
  if (!value) return std::unexpected(ReplyFailure{ReplyFailure::Kind::Error, value.error()});
  auto read = json::from_json<R>(std::move(*value));
  if (!read) return std::unexpected(ReplyFailure{ReplyFailure::Kind::Deserialize, read.error()});
  return std::move(*read);
}

// The frame routed as the client routes it for a command waiting on the
// frame's leading id that wants R: its reply read into R while routed.
template <class R>
RoutedFrame routed_for(const std::string& text) {
  // A frame that does not begin with its id, such as one with "result" first, gets no reader and
  // is routed like any other.
  std::optional<ExpectedReply> expected;
  if (auto id = leading_reply_id(text)) expected = ExpectedReply{*id, &read_reply_record<R>};
  return route_frame(text, expected);
}

TEST(ClientFrames, LeadingReplyId) {
  // This is a look at the first characters, not a parse: {"id": must come first, followed by
  // digits and a comma. So the cut-off {"id":7, gives 7, while {"id":42} and a leading space give
  // nothing. The last row exceeds the largest 64-bit value, 18446744073709551615.
  const std::pair<std::string, std::optional<std::uint64_t>> cases[] = {
      {R"({"id":42,"result":{}})", 42},
      {R"({"id":7,)", 7},
      {R"({"id":,"result":{}})", std::nullopt},
      {R"({"id":42})", std::nullopt},
      {R"( {"id":42,"result":{}})", std::nullopt},
      {R"({"method":"E","id":1,})", std::nullopt},
      {R"({"id":99999999999999999999,"result":{}})", std::nullopt},
  };
  for (const auto& [text, id] : cases) EXPECT_EQ(leading_reply_id(text), id) << text;
}

TEST(ClientFrames, AReplyIsReadIntoItsRecordWhileRouted) {
  // The flag tells whether the record was read during routing. An unknown member does not prevent
  // that, but a bad escape does, even outside the result.
  const std::pair<std::string, bool> cases[] = {
      {R"({"id":1,"result":{"result":{"type":"number","value":1}},"sessionId":"S"})", true},
      {R"({"id":1,"result":{"result":{"type":"number"}},"extra":[1,{"a":null}]})", true},
      {R"({"id":1,"result":{"result":{"type":5}}})", false},                        // not the record
      {R"({"id":1,"error":{"code":-32000,"message":"boom"}})", false},
      {R"({"id":1,"result":{"result":{"type":"x"}},"extra":"\ud800"})", false},  // checked strictly
      {R"({"id":1,"result":null})", false},
  };
  for (const auto& [text, read] : cases) {
    auto routed = routed_for<EvaluateResult>(text);
    EXPECT_EQ(routed.reply.value != nullptr, read) << text;
    // The reader is now registered for id 2 while the frames carry id 1, so no record may be read.
    EXPECT_EQ(route_frame(text, ExpectedReply{2, &read_reply_record<EvaluateResult>}).reply.value, nullptr) << text;
  }
}

TEST(ClientFrames, RoutingAndRepliesAgreeWithTheFullReading) {
  // Each frame bends one aspect: member order, repeated members, numbers out of range, lone
  // surrogates, the array form, trailing text or a missing brace. The expected outcome is computed
  // from the reference, so a new frame needs only its text here.
  const std::string frames[] = {
      R"({"id":1,"result":{"result":{"type":"number","value":1,"description":"1"}}})",
      R"({"result":{"result":{"type":"string","value":"\u00e9"}},"id":2,"sessionId":"S"})",
      R"({"id":3,"result":null})",
      R"({"id":4})",
      R"({"id":5,"result":{},"error":{"code":-32000,"message":"boom"}})",
      R"({"id":6,"error":{"message":5}})",
      R"({"id":7,"result":{"result":{"type":"string","value":"\ud800"}}})",
      R"({"id":8,"result":{"result":{"type":"number"},"extra":1e999}})",
      R"({"id":9,"result":{"result":{"type":"a","type":"b"}}})",
      R"({"id":10,"result":{},"result":{}})",
      R"([11,{"result":{"type":"undefined"}},null,null,null,null])",
      R"({"id":0,"result":{}})",
      R"({"id":12,"x":1e999,"result":{"result":{"type":"x","unknown":"\ud800"}}})",
      R"({"id":13,"result":{"result":{"type":"x"}}} x)",
      R"({"id":14,"result":{"result":{"type":"x","value":{"deep":[1,2.5,-3,null,true]}}}})",
      R"({"id":15,"result":{"result":{"type":"x"},"exceptionDetails":{"text":"t","lineNumber":1.0}}})",
      R"({"id":16,"result":[{"type":"x"},null]})",
      R"({"id":17,"result":{"result":{"type":"x","big":123456789012345678901234567890}}})",
      R"({"id":18,"result":{"result":{"type":"x"}},"id":18})",
      R"({"id":19,"result":{"result":{"type":"x"}},"error":{"code":1,"message":"m"}})",
      R"({"id":20,"result":{"result":{"type":"x"}},"params":{"p":"\ud800"}})",
      R"({"id":21,"result":{"result":{"type":"x"}},"extra":"\ud800"})",
      R"({"id":22,"result":{"result":{"type":"x"}}}  )",
      R"({"id":023,"result":{"result":{"type":"x"}}})",
      R"({"id":24,"result":{"result":{"type":"x"}},"sessionId":7})",
      R"({"id":25,"result":{"result":{"type":"x","value":"\ud83d\ude00\u00e9\n"}},"method":"M"})",
      R"({"id":26,"result":{"result":{"type":"x"}})",
      R"({"method":"E","params":{"p":"\ud800"},"sessionId":"S"})",
      R"({"method":"E","result":{"x":1e999}})",
      R"({"method":"E","result":{"x":1}})",
      R"({"method":"E"})",
      R"({"sessionId":"S"})",
      "not json",
  };
  for (const auto& text : frames) {
    SCOPED_TRACE(text);
    // The reference is worked out once per frame: kind and id, the reply as generic JSON, and the
    // reply as a record.
    auto [kind, id] = full_routing(text);
    auto value = read_reply_value(text);
    const std::string generic = value ? json::dump(*value) : fmt::format("failure 0: {}", value.error());
    const std::string typed = shown(full_typed<EvaluateResult>(text));
    // Without a waiting command, for a command that wants the record read,
    // and for one whose reader was another record's.
    struct Way {
      RoutedFrame routed;
      bool typed;  // read as EvaluateResult, else as Json
    };
    // The ways also cover a mismatch between routing and reading: a reply routed for one type is
    // then read as the other in the last row, and must give the same outcome as the plain route.
    Way ways[] = {{route_frame(text), false},
                  {route_frame(text), true},
                  {routed_for<Json>(text), false},
                  {routed_for<EvaluateResult>(text), true},
                  {routed_for<Json>(text), true}};
    for (std::size_t way = 0; way < std::size(ways); ++way) {
      SCOPED_TRACE(way);
      auto& routed = ways[way].routed;
      // A wrong kind stops the test here, because the reply or event fields would mean nothing for
      // the checks that follow.
      ASSERT_EQ(routed.kind, kind);
      if (kind != RoutedFrame::Kind::Reply) continue;
      EXPECT_EQ(routed.id, id);
      // Reading consumes the reply, so each way has a routed frame of its own.
      if (ways[way].typed) EXPECT_EQ(shown(read_reply<EvaluateResult>(std::move(routed.reply))), typed);
      else EXPECT_EQ(shown(read_reply<Json>(std::move(routed.reply))), generic);
    }
    if (kind == RoutedFrame::Kind::Event) {
      auto message = parse_message(text);
      if (!message) message = parse_message(*sanitize_lone_surrogates(text));
      CdpEvent expected = take_event(std::move(*message));
      for (const auto& [routed, typed] : ways) {
        EXPECT_EQ(routed.event.method, expected.method);
        EXPECT_EQ(routed.event.params, expected.params);
        EXPECT_EQ(routed.event.session_id, expected.session_id);
      }
    }
  }
}

TEST(ClientFrames, AccessibilityRecordsReadFromTextAsFromValues) {
  // Node ids appear as strings, numbers and null, and childIds as a list, a bare string, null or a
  // list containing null. No row states whether it is valid, since the test demands only that both
  // readings agree.
  const std::string results[] = {
      R"({"nodes":[{"nodeId":42,"childIds":[1,"2",-3,4.5],"role":{"type":"role","value":"button"}}]})",
      R"({"nodes":[{"nodeId":"1","childIds":null},{"nodeId":1e2}]})",
      R"({"nodes":[{"nodeId":"1","childIds":[1,null]}]})",
      R"({"nodes":[{"nodeId":null}]})",
      R"({"nodes":[{"nodeId":"1","childIds":"2"}]})",
      R"({"nodes":[{"nodeId":"1","childIds":[]},{"nodeId":"2","properties":[{"name":"x"}]}]})",
  };
  for (const auto& result : results) {
    SCOPED_TRACE(result);
    // Each result is wrapped as the reply to command 1, with the id in front so that routed_for
    // can find it and read the record while routing.
    std::string text = R"({"id":1,"result":)" + result + "}";
    for (auto routed : {route_frame(text), routed_for<GetFullAXTreeResult>(text)}) {
      ASSERT_EQ(routed.kind, RoutedFrame::Kind::Reply);
      EXPECT_EQ(shown(read_reply<GetFullAXTreeResult>(std::move(routed.reply))),
                shown(full_typed<GetFullAXTreeResult>(text)));
    }
  }
}

TEST(ClientFrames, NormalizeWebSocketRootPath) {
  // A slash is inserted only where the query directly follows the host and port. A slash inside
  // the query does not count as a path but leaves /p?q=/a alone, since a path is there already,
  // and text without a scheme is returned unchanged.
  const std::pair<std::string, std::string> cases[] = {
      {"ws://127.0.0.1:9222?a=1", "ws://127.0.0.1:9222/?a=1"},
      {"ws://127.0.0.1:9222", "ws://127.0.0.1:9222"},
      {"ws://127.0.0.1:9222/devtools/browser/x", "ws://127.0.0.1:9222/devtools/browser/x"},
      {"ws://h:1/p?q=/a", "ws://h:1/p?q=/a"},
      {"no scheme?a", "no scheme?a"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_websocket_root_path(in), out) << in;
}

TEST(ClientFrames, HandshakeHeaderValidity) {
  // Values may contain tabs and the byte 0x80, but no newline, which would end the header line,
  // and no DEL character. Names must not be empty or contain a space.
  EXPECT_TRUE(valid_handshake_header("X-Token", "abc\tdef \x80"));
  EXPECT_FALSE(valid_handshake_header("X-Token", "a\nb"));
  EXPECT_FALSE(valid_handshake_header("X-Token", "a\x7f"));
  EXPECT_FALSE(valid_handshake_header("Bad Name", "v"));
  EXPECT_FALSE(valid_handshake_header("", "v"));
}

}  // namespace
}  // namespace corvane::cdp
