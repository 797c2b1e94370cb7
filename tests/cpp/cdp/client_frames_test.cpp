#include <gtest/gtest.h>

#include <fmt/format.h>

#include "cli/src/native/cdp/client_connection.hpp"
#include "cli/src/native/cdp/client_frames.hpp"
#include "cli/src/native/cdp/types.hpp"

namespace corvane::cdp {
namespace {

const std::string kFffd = "\xEF\xBF\xBD";

TEST(ClientFrames, SanitizeLoneSurrogates) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
  };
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
  if (!outcome) return fmt::format("failure {}: {}", static_cast<int>(outcome.error().kind), outcome.error().message);
  if constexpr (std::is_same_v<T, Json>) return json::dump(*outcome);
  else return json::dump(json::to_json(*outcome));
}

// The typed outcome by the full reading: the generic value, then the record.
template <class R>
std::expected<R, ReplyFailure> full_typed(const std::string& text) {
  auto value = read_reply_value(text);
  if (!value) return std::unexpected(ReplyFailure{ReplyFailure::Kind::Error, value.error()});
  auto read = json::from_json<R>(std::move(*value));
  if (!read) return std::unexpected(ReplyFailure{ReplyFailure::Kind::Deserialize, read.error()});
  return std::move(*read);
}

TEST(ClientFrames, RoutingAndRepliesAgreeWithTheFullReading) {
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
      R"({"method":"E","params":{"p":"\ud800"},"sessionId":"S"})",
      R"({"method":"E","result":{"x":1e999}})",
      R"({"method":"E","result":{"x":1}})",
      R"({"method":"E"})",
      R"({"sessionId":"S"})",
      "not json",
  };
  for (const auto& text : frames) {
    SCOPED_TRACE(text);
    auto routed = route_frame(text);
    auto [kind, id] = full_routing(text);
    ASSERT_EQ(routed.kind, kind);
    if (kind == RoutedFrame::Kind::Reply) {
      EXPECT_EQ(routed.id, id);
      auto value = read_reply_value(text);
      EXPECT_EQ(shown(read_reply<Json>(routed.reply)),
                value ? json::dump(*value) : fmt::format("failure 0: {}", value.error()));
      EXPECT_EQ(shown(read_reply<EvaluateResult>(routed.reply)), shown(full_typed<EvaluateResult>(text)));
    }
    if (kind == RoutedFrame::Kind::Event) {
      auto message = parse_message(text);
      if (!message) message = parse_message(*sanitize_lone_surrogates(text));
      CdpEvent expected = take_event(std::move(*message));
      EXPECT_EQ(routed.event.method, expected.method);
      EXPECT_EQ(routed.event.params, expected.params);
      EXPECT_EQ(routed.event.session_id, expected.session_id);
    }
  }
}

TEST(ClientFrames, AccessibilityRecordsReadFromTextAsFromValues) {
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
    std::string text = R"({"id":1,"result":)" + result + "}";
    auto routed = route_frame(text);
    ASSERT_EQ(routed.kind, RoutedFrame::Kind::Reply);
    EXPECT_EQ(shown(read_reply<GetFullAXTreeResult>(routed.reply)), shown(full_typed<GetFullAXTreeResult>(text)));
  }
}

TEST(ClientFrames, NormalizeWebSocketRootPath) {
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
  EXPECT_TRUE(valid_handshake_header("X-Token", "abc\tdef \x80"));
  EXPECT_FALSE(valid_handshake_header("X-Token", "a\nb"));
  EXPECT_FALSE(valid_handshake_header("X-Token", "a\x7f"));
  EXPECT_FALSE(valid_handshake_header("Bad Name", "v"));
  EXPECT_FALSE(valid_handshake_header("", "v"));
}

}  // namespace
}  // namespace corvane::cdp
