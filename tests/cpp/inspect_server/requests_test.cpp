#include "cli/src/native/inspect_server/requests.hpp"

#include <gtest/gtest.h>

#include <string>

namespace corvane::inspect_server {
namespace {

TEST(InspectRequests, RoutesByTheFirstBytes) {
  const std::pair<const char*, Route> cases[] = {
      {"GET /ws/abc HTTP/1.1\r\n", Route::websocket}, {"GET /ws", Route::websocket},
      {"GET /wsx HTTP/1.1", Route::websocket},         {"GET / HTTP/1.1\r\nHost: x", Route::redirect},
      {"GET /?a=1 HTTP/1.1", Route::not_found},        {"GET /favicon.ico HTTP/1.1", Route::not_found},
      {"HEAD / HTTP/1.1", Route::not_found},           {"POST / HTTP/1.1", Route::not_found},
      {"GET /", Route::not_found},                     {"GET /w", Route::not_found},
      {"", Route::not_found},
  };
  for (const auto& [peeked, route] : cases) EXPECT_EQ(route_of(peeked), route) << peeked;
}

TEST(InspectRequests, RedirectCarriesTheLocationTwiceAndItsLength) {
  const std::string location = frontend_location("127.0.0.1:9222", 4321, "ab12");
  EXPECT_EQ(location, "http://127.0.0.1:9222/devtools/devtools_app.html?ws=127.0.0.1:4321/ws/ab12");
  const std::string answer = redirect_answer(location);
  const std::string body = "<html><body>Redirecting to <a href=\"" + location + "\">" + location + "</a></body></html>";
  EXPECT_EQ(answer, "HTTP/1.1 302 Found\r\nLocation: " + location +
                        "\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\nConnection: close\r\n\r\n" + body);
  EXPECT_EQ(kNotFoundAnswer.size(), 64u);
}

TEST(InspectRequests, HeadNeedsOneLoopbackHost) {
  const std::pair<const char*, bool> cases[] = {
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1:5000\r\n\r\n", true},
      {"GET / HTTP/1.1\nhost:   LOCALHOST:1\n\n", true},
      {"GET / HTTP/1.1\r\nUser-Agent: x\r\nHOST: [::1]:8\r\n\r\n", true},
      {"GET / HTTP/1.1\r\nHost: evil.example:5000\r\n\r\n", false},
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1.evil.example\r\n\r\n", false},
      {"GET / HTTP/1.1\r\n\r\n", false},
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: evil.example\r\n\r\n", false},
      {"GET / HTTP/1.1\r\n\r\nHost: 127.0.0.1\r\n", false},  // the body is no header
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1", true},           // cut short, host seen
  };
  for (const auto& [head, allowed] : cases) EXPECT_EQ(head_has_loopback_host(head), allowed) << head;
}

TEST(InspectRequests, WebSocketNeedsLoopbackHostOwnOriginAndToken) {
  struct Case {
    const char* target;
    std::optional<std::string_view> host;
    std::optional<std::string_view> origin;
    std::optional<std::string> refusal;
  };
  const Case cases[] = {
      {"/ws/t0k", "127.0.0.1:7", std::nullopt, std::nullopt},
      {"/ws/t0k", "localhost:7", "http://127.0.0.1:9222", std::nullopt},
      {"/ws/t0k", "evil.example:7", std::nullopt, "Host not allowed"},
      {"/ws/t0k", std::nullopt, std::nullopt, "Host not allowed"},
      {"/ws/t0k", "127.0.0.1:7", "http://evil.example", "Origin not allowed"},
      {"/ws/t0k", "127.0.0.1:7", "http://127.0.0.1:9223", "Origin not allowed"},
      {"/ws/t0k", "127.0.0.1:7", "null", "Origin not allowed"},
      {"/ws/t0k", "127.0.0.1:7", "https://127.0.0.1:9222", "Origin not allowed"},
      {"/ws/t0K", "127.0.0.1:7", std::nullopt, "Unknown WebSocket path"},
      {"/ws", "127.0.0.1:7", std::nullopt, "Unknown WebSocket path"},
      {"/ws/t0k?x", "127.0.0.1:7", std::nullopt, "Unknown WebSocket path"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(websocket_refusal(c.target, c.host, c.origin, "127.0.0.1:9222", "t0k"), c.refusal) << c.target;
}

}  // namespace
}  // namespace corvane::inspect_server
