#include <gtest/gtest.h>

#include "cli/src/native/cdp/client_connection.hpp"
#include "cli/src/native/cdp/client_frames.hpp"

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
