// The dashboard port's readings of a request: head end, request line,
// headers, Origin, Content-Length, the upgrade test and the client settings
// of an upgrade's query.

#include <gtest/gtest.h>

#include <string>

#include "cli/src/native/stream/http_head.hpp"
#include "cli/src/native/stream/routing.hpp"

namespace corvane::stream {
namespace {

// Checks how raw request bytes are read, with tables of inputs and expected results that one loop
// per test runs through. A row stands by itself, and its text is printed when it fails. Together
// the rows fix where the readings differ in reach: header look-up and Content-Length stop at the
// blank line, while the upgrade test also reads body lines and Origin is refused for a bad byte
// after the head.
TEST(RequestHead, EndOfTheHead) {
  struct Case {
    std::string bytes;
    // Offset just past the blank line, where a body would start. In the first row that is 14 + 2
    // for the request line, 7 for the Host line and 4 for the closing CRLF CRLF, 27 in all.
    std::optional<std::size_t> end;
  };
  const Case cases[] = {
      {"GET / HTTP/1.1\r\nHost: a\r\n\r\nbody", 27},
      {"GET / HTTP/1.1\nHost: a\n\nbody", 24},
      {"GET / HTTP/1.1\n\n\r\n\r\n", 20},  // CRLF CRLF wins wherever it is
      {"GET / HTTP/1.1\r\nHost: a\r\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(find_header_end(c.bytes), c.end) << c.bytes;
}

TEST(RequestHead, MethodAndTarget) {
  struct Case {
    std::string head;
    std::string method, target;
  };
  // Runs of spaces and a tab both separate the words, and the method keeps the case it was sent
  // in. A missing method reads as GET and a missing target as /.
  const Case cases[] = {
      {"POST /api/command HTTP/1.1\r\n", "POST", "/api/command"},
      {"options   /api/tabs\tHTTP/1.1\r\n", "options", "/api/tabs"},
      {"GET /api/tabs?x=1 HTTP/1.1\r\n", "GET", "/api/tabs?x=1"},
      {"DELETE\r\n", "DELETE", "/"},
      {"", "GET", "/"},
      {"\r\nPOST /x HTTP/1.1", "GET", "/"},  // only the first line counts
  };
  for (const Case& c : cases) {
    const RequestLine line = request_line(c.head);
    EXPECT_EQ(line.method, c.method) << c.head;
    EXPECT_EQ(line.target, c.target) << c.head;
  }
}

TEST(RequestHead, HeaderLookUp) {
  const std::string head =
      "GET / HTTP/1.1\r\nHOST:  127.0.0.1:9 \r\nX-Empty:\r\nhost: second\r\nno colon here\r\n\r\nOrigin: body";
  struct Case {
    std::string name;
    std::optional<std::string> value;
  };
  const Case cases[] = {
      {"host", "127.0.0.1:9"},  // the first of a repeated header, trimmed
      {"x-empty", ""},
      {"origin", std::nullopt},  // past the blank line
      {"no colon here", std::nullopt},
  };
  for (const Case& c : cases) {
    // The value is rewrapped as an optional string so that both sides have one type. An empty
    // header must compare as present and empty, not as absent.
    auto value = request_header_value(head, c.name);
    EXPECT_EQ(value ? std::optional<std::string>(*value) : std::nullopt, c.value) << c.name;
  }
  // Without a blank line the whole text is searched.
  EXPECT_EQ(request_header_value("GET / HTTP/1.1\nOrigin: http://a", "origin"), "http://a");
}

TEST(RequestHead, OriginNeedsValidUtf8Throughout) {
  EXPECT_EQ(parse_origin("GET / HTTP/1.1\r\nOrigin: http://localhost:3\r\n\r\n"), "http://localhost:3");
  // The bad byte lies in the body, yet it still voids an Origin whose own line is sound.
  EXPECT_EQ(parse_origin("GET / HTTP/1.1\r\nOrigin: http://localhost:3\r\n\r\n\xff"), std::nullopt);
  EXPECT_EQ(parse_origin("GET / HTTP/1.1\r\n\r\n"), std::nullopt);
}

TEST(RequestHead, ContentLength) {
  struct Case {
    std::string line;
    std::optional<std::uint64_t> length;
  };
  // One plus sign and blanks around the number are accepted, but the rest must be digits that fit
  // 64 bits: 2^64 - 1 is read, and one more gives no value rather than a capped one.
  const Case cases[] = {
      {"Content-Length: 12", 12},
      {"CONTENT-LENGTH: +7", 7},
      {"content-length:  0 ", 0},
      {"Content-Length: 18446744073709551615", 18446744073709551615ull},
      {"Content-Length: 18446744073709551616", std::nullopt},  // overflows
      {"Content-Length:12", std::nullopt},                     // no space after the colon
      {"Content-Length: -1", std::nullopt},
      {"Content-Length: +", std::nullopt},
      {"Content-Length: 1e3", std::nullopt},
      {"Content-Length: ", std::nullopt},
      {"X-Content-Length: 5", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::string head = "POST /api/command HTTP/1.1\r\n" + c.line + "\r\n\r\n";
    EXPECT_EQ(parse_content_length_bytes(head), c.length) << c.line;
  }
  // The first such line decides; lines after the head do not count; a head
  // that is not UTF-8 has none.
  EXPECT_EQ(parse_content_length_bytes("POST / HTTP/1.1\r\nContent-Length: x\r\nContent-Length: 4\r\n\r\n"),
            std::nullopt);
  EXPECT_EQ(parse_content_length_bytes("POST / HTTP/1.1\r\n\r\nContent-Length: 4\r\n"), std::nullopt);
  EXPECT_EQ(parse_content_length_bytes("POST / HTTP/1.1\r\nX: \xff\r\nContent-Length: 4\r\n\r\n"), std::nullopt);
}

TEST(Routing, UpgradeLines) {
  struct Case {
    std::string text;
    bool upgrade;
  };
  // After trimming, the value must be the single word websocket in any letter case, so a list that
  // contains it does not count.
  const Case cases[] = {
      {"GET / HTTP/1.1\r\nUpgrade: websocket\r\n\r\n", true},
      {"GET / HTTP/1.1\r\n  uPgRaDe :\tWebSocket  \r\n\r\n", true},
      {"GET / HTTP/1.1\r\nUpgrade: websocket, h2c\r\n\r\n", false},
      {"GET / HTTP/1.1\r\nUpgrade: h2c\r\n\r\n", false},
      {"POST / HTTP/1.1\r\nContent-Length: 18\r\n\r\nupgrade: websocket", true},  // body lines count too
      {"GET / HTTP/1.1\r\nX-Upgrade: websocket\r\n\r\n", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_websocket_upgrade(c.text), c.upgrade) << c.text;
}

TEST(Routing, ClientSettingsFromTheQuery) {
  struct Case {
    std::string target;
    ClientConfig config;
  };
  // A missing, negative, fractional or oversized maxFps gives 0. A readable value is cut to 120,
  // so 500 becomes 120 while the 21-digit number becomes 0. A later maxFps replaces an earlier
  // one, but an unknown pacing leaves the earlier ack in force. Names and values must match in
  // case.
  const Case cases[] = {
      {"/?maxFps=30&pacing=ack", {30, Pacing::ack}},
      {"/?maxFps=500", {120, Pacing::push}},
      {"/", {0, Pacing::push}},
      {"/?maxFps=+30", {30, Pacing::push}},
      {"/?maxFps=-1", {0, Pacing::push}},
      {"/?maxFps=30.5", {0, Pacing::push}},
      {"/?maxFps=", {0, Pacing::push}},
      {"/?maxFps=123456789012345678901", {0, Pacing::push}},  // beyond 64 bits
      {"/?maxFps=120&maxFps=5", {5, Pacing::push}},
      {"/?MaxFps=5&pacing=ACK", {0, Pacing::push}},
      {"/?pacing=ack&pacing=bogus&maxFps", {0, Pacing::ack}},
      {"/?maxFps=%35", {0, Pacing::push}},  // nothing is percent-decoded
  };
  for (const Case& c : cases) {
    const std::string text = "GET " + c.target + " HTTP/1.1\r\nUpgrade: websocket\r\n\r\n";
    EXPECT_EQ(config_from_upgrade(text), c.config) << c.target;
  }
  EXPECT_EQ(config_from_upgrade("GET\r\n"), ClientConfig{});
}

}  // namespace
}  // namespace corvane::stream
