// The WebDriver client's exchange against servers that answer with exact
// bytes: how replies are framed and read, the request it writes, the session
// operations and the element id of a find-element reply.

#include <gtest/gtest.h>
#include <fmt/format.h>

#include "cli/src/native/webdriver/webdriver_client.hpp"
#include "cli/src/runtime/runtime.hpp"
#include "tests/cpp/webdriver/canned_server.hpp"

namespace corvane::webdriver {
namespace {

using json::Json;
using testing::CannedServer;
using namespace std::chrono_literals;

// A reply whose length is announced.
std::string sized(std::string_view status, std::string_view body) {
  // body.size() counts bytes, which is the unit of Content-Length, so a body with bytes outside
  // ASCII is announced at its true length.
  return fmt::format("HTTP/1.1 {}\r\nContent-Length: {}\r\n\r\n{}", status, body.size(), body);
}

// GoogleTest builds a new fixture for each test, so each has its own runtime. block_on waits on
// the test's thread while the canned server answers from a thread of its own.
class ClientTest : public ::testing::Test {
 protected:
  // The presence of a body picks the method: none gives a GET, and even an empty object gives a
  // POST.
  Result<Json> request(const CannedServer& server, std::optional<Json> body = std::nullopt,
                       ExchangeLimits limits = {}) {
    // The query and the fragment must not reach the server: RequestText expects a request line
    // with /session/s/url alone.
    std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/session/s/url?ignored=1#f";
    // The order in which arguments are evaluated is not fixed, but a moved-from optional still
    // holds a value, so the method comes out the same either way.
    return runtime::block_on(rt, http_request(body ? "POST" : "GET", url, std::move(body), limits));
  }

  runtime::Runtime rt{{.worker_threads = 1, .blocking_threads = 1}};
};

TEST_F(ClientTest, RepliesAreReadByTheirFraming) {
  const std::string hex_body = "{\"value\":\n\"a\",\"n\":\n12345\n}";  // lines of hex digits inside the JSON
  struct Case {
    const char* name;
    std::string reply;
    Json expected;
    bool framed = true;  // the reply ends without the close
  };
  // In the plain chunked reply d is 13, the length of the JSON. The split one sends 3 bytes and
  // then 26 - 3 = 23, written 17 in hex, followed by an extension that has to be skipped; its
  // header name and coding also use other letter case. Empty and blank bodies read as an empty
  // object, and the stray byte ff becomes U+FFFD.
  const std::vector<Case> cases = {
      {"404 with a JSON body", sized("404 Not Found", "{\"value\":null}"), {{"value", nullptr}}},
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nd\r\n{\"value\":\"x\"}\r\n0\r\n\r\n",
       {{"value", "x"}}},
      {"chunks that split the JSON and hold hex lines",
       "HTTP/1.1 200 OK\r\ntransfer-encoding: Chunked\r\n\r\n3\r\n" + hex_body.substr(0, 3) + "\r\n" +
           fmt::format("{:x}", hex_body.size() - 3) + ";ext=1\r\n" + hex_body.substr(3) + "\r\n0\r\n\r\n",
       {{"value", "a"}, {"n", 12345}}},
      {"a body up to the close, with line feeds", "HTTP/1.1 200 OK\r\n\r\n{\"value\":\n[1,\n2]}\n", {{"value", {1, 2}}},
       false},
      {"an empty body", sized("200 OK", ""), Json::object()},
      {"white space only", sized("200 OK", " \r\n\t"), Json::object()},
      {"invalid UTF-8", sized("200 OK", "{\"value\":\"a\xff\"}"), {{"value", "a\xEF\xBF\xBD"}}},
  };
  for (const Case& c : cases) {
    // With keep_open the client has to stop where the framing says the reply ends. If it waited
    // for the close instead, the 5 s reply limit would fail the case.
    for (auto after : {CannedServer::After::close, CannedServer::After::keep_open}) {
      // A reply with neither a length nor chunks ends at the close, so on a connection that stays
      // open it would have no end.
      if (after == CannedServer::After::keep_open && !c.framed) continue;
      CannedServer server(c.reply, after);
      auto value = request(server, std::nullopt, {.connect = 10s, .reply = 5s});
      ASSERT_TRUE(value) << c.name << ": " << value.error();
      EXPECT_EQ(*value, c.expected) << c.name;
    }
  }
}

TEST_F(ClientTest, FailuresOfTheExchange) {
  // 161 bytes, longer than the quote in the error: the 67 bytes of markup in front and 33 of the
  // 80 letters make up its 100.
  const std::string html = "<!doctype html><html><head><title>Not a driver</title></head><body>" + std::string(80, 'x') +
                           "</body></html>";
  CannedServer html_server("HTTP/1.1 200 OK\r\n\r\n" + html);
  auto not_json = request(html_server);
  ASSERT_FALSE(not_json);
  // The two ends of the message are compared and the parser's wording between them is left free.
  EXPECT_TRUE(not_json.error().starts_with("Invalid JSON response: ")) << not_json.error();
  EXPECT_TRUE(not_json.error().ends_with(" (body: " + html.substr(0, 100) + ")")) << not_json.error();

  // The quote counts characters, not bytes.
  CannedServer wide_server("HTTP/1.1 200 OK\r\n\r\n" + [] {
    std::string text;
    // 120 characters of two bytes are 240 bytes. The expected quote holds 100 characters in 200
    // bytes, where a cut at 100 bytes would keep just 50 characters.
    for (int i = 0; i < 120; ++i) text += "\xC3\xA9";
    return text;
  }());
  auto wide = request(wide_server);
  ASSERT_FALSE(wide);
  EXPECT_TRUE(wide.error().ends_with(" (body: " + [] {
    std::string text;
    for (int i = 0; i < 100; ++i) text += "\xC3\xA9";
    return text;
  }() + ")")) << wide.error();

  // The server accepts and reads the request but writes nothing, so the connect succeeds and it is
  // the 300 ms reply limit that runs out.
  CannedServer stalling("", CannedServer::After::stall);
  auto stalled = request(stalling, std::nullopt, {.connect = 10s, .reply = 300ms});
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error(), "Read failed: no complete reply within 300 ms");

  // Cut off: inside the body, inside the head, or before a byte came (a
  // driver that died).
  const std::vector<std::pair<std::string, std::string>> cut_replies = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n{\"value\":",
       "Read failed: the connection closed before the end of the reply"},
      {"HTTP/1.1 200 OK\r\nContent-Type: text/plain", "Read failed: the connection closed before a reply"},
      {"", "Read failed: the connection closed before a reply"},
  };
  // The first reply announces 50 bytes and brings 9, so the loss is in the body. The second stops
  // before the blank line, and an unfinished head is reported just like no reply at all.
  for (const auto& [reply, error] : cut_replies) {
    CannedServer cut(reply);
    auto cut_off = request(cut);
    ASSERT_FALSE(cut_off) << reply;
    EXPECT_EQ(cut_off.error(), error) << reply;
  }

  auto invalid = runtime::block_on(rt, http_request("GET", "not a url", std::nullopt));
  ASSERT_FALSE(invalid);
  EXPECT_TRUE(invalid.error().starts_with("Invalid URL: ")) << invalid.error();

  // Leaving the scope closes the listener, so nothing listens on this port when the client tries
  // it.
  std::uint16_t gone = 0;
  {
    CannedServer closed("");
    gone = closed.port();
  }
  auto refused = runtime::block_on(rt, http_request("GET", "http://127.0.0.1:" + std::to_string(gone) + "/", std::nullopt));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Connection failed: ")) << refused.error();
}

TEST_F(ClientTest, RequestText) {
  CannedServer server("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}");
  ASSERT_TRUE(request(server));
  // An empty object is still a body: it goes out as a POST with the 2 bytes {}, while the call
  // above sends a GET without content headers.
  ASSERT_TRUE(request(server, Json::object()));
  // The keys are given as value, using and are sent as using, value, which the comparison of the
  // third request relies on.
  ASSERT_TRUE(request(server, Json{{"value", "v"}, {"using", "css selector"}}));
  const std::string host = "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n";
  // The calls ran one after another, and the server records a request before it replies, so the
  // order here is the order of the calls.
  const auto sent = server.requests();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0], "GET /session/s/url HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n");
  EXPECT_EQ(sent[1], "POST /session/s/url HTTP/1.1\r\n" + host +
                         "Content-Type: application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
  EXPECT_TRUE(sent[2].ends_with("Content-Length: 36\r\nConnection: close\r\n\r\n{\"using\":\"css selector\",\"value\":\"v\"}"))
      << sent[2];
}

TEST_F(ClientTest, Sessions) {
  // The length is announced and the connection stays open, so create_session has to return without
  // waiting for a close.
  CannedServer created(sized("200 OK", "{\"value\":{\"sessionId\":\"s1\",\"capabilities\":{}}}"),
                       CannedServer::After::keep_open);
  WebDriverClient client(created.port());
  auto reply = runtime::block_on(rt, client.create_session(Json{{"browserName", "safari"}}));
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ((*reply)["value"]["sessionId"], "s1");
  EXPECT_EQ(client.session_id(), "s1");
  // The caller passes the bare capabilities; the client wraps them in capabilities and
  // alwaysMatch.
  EXPECT_TRUE(created.requests()[0].ends_with("{\"capabilities\":{\"alwaysMatch\":{\"browserName\":\"safari\"}}}"));

  // A refusal keeps the earlier id, and its own message is not passed on.
  CannedServer refusing(
      "HTTP/1.1 500 Internal Server Error\r\n\r\n{\"value\":{\"error\":\"session not created\",\"message\":\"no\"}}");
  // Starts with an id, so that the failed creation has something it could wrongly overwrite.
  WebDriverClient second(refusing.port(), "earlier");
  auto refused = runtime::block_on(rt, second.create_session(Json::object()));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "No sessionId in response");
  EXPECT_EQ(second.session_id(), "earlier");

  // Ended whatever the driver says; once ended, nothing is sent.
  runtime::block_on(rt, second.delete_session());
  EXPECT_FALSE(second.session_id());
  runtime::block_on(rt, second.delete_session());
  // The two are the refused POST and the first DELETE; the second delete_session added none.
  ASSERT_EQ(refusing.requests().size(), 2u);
  EXPECT_TRUE(refusing.requests()[1].starts_with("DELETE /session/earlier HTTP/1.1\r\n"));

  // Without a session the endpoints open no connection.
  auto url = runtime::block_on(rt, second.get_url());
  auto found = runtime::block_on(rt, second.find_element("css selector", "a"));
  auto back = runtime::block_on(rt, second.back());
  EXPECT_EQ(url.error(), "No active WebDriver session");
  EXPECT_EQ(found.error(), "No active WebDriver session");
  EXPECT_EQ(back.error(), "No active WebDriver session");
  EXPECT_EQ(refusing.requests().size(), 2u);

  // A driver that is gone: the id is forgotten all the same.
  std::uint16_t gone = 0;
  {
    CannedServer closed("");
    gone = closed.port();
  }
  WebDriverClient orphan(gone, "s2");
  runtime::block_on(rt, orphan.delete_session());
  EXPECT_FALSE(orphan.session_id());
}

TEST_F(ClientTest, DriverErrorsFailTheEndpoints) {
  // The server reads one request from a connection and then accepts the next, so each of the five
  // calls below needs a connection of its own.
  CannedServer lost(sized("404 Not Found", "{\"value\":{\"error\":\"no such window\",\"message\":\"gone\"}}"),
                    CannedServer::After::keep_open);
  WebDriverClient client(lost.port(), "s");
  const std::string expected = "WebDriver error (no such window): gone";
  EXPECT_EQ(runtime::block_on(rt, client.get_title()).error(), expected);
  EXPECT_EQ(runtime::block_on(rt, client.navigate("http://a.test/")).error(), expected);
  EXPECT_EQ(runtime::block_on(rt, client.execute_script("throw 1", Json::array())).error(), expected);
  EXPECT_EQ(runtime::block_on(rt, client.execute_actions("s", Json::object())).error(), expected);
  // The find-element reply has messages of its own.
  EXPECT_EQ(runtime::block_on(rt, client.find_element("css selector", "#a")).error(), "No element ID in response");

  // Replies without the value an endpoint answers.
  CannedServer empty("HTTP/1.1 200 OK\r\n\r\n{}");
  WebDriverClient bare(empty.port(), "s");
  EXPECT_EQ(runtime::block_on(rt, bare.find_element("css selector", "#a")).error(), "No element in response");
  EXPECT_EQ(runtime::block_on(rt, bare.get_url()).error(), "WebDriver reply without a value");
  EXPECT_EQ(runtime::block_on(rt, bare.navigate("http://a.test/")).error(), "WebDriver reply without a value");
  EXPECT_EQ(runtime::block_on(rt, bare.get_cookies()).error(), "WebDriver reply without a value");
  // Here the value is present but null. That is enough for navigate, which has nothing to return,
  // but not for get_title, which needs text.
  CannedServer null_value("HTTP/1.1 200 OK\r\n\r\n{\"value\":null}");
  WebDriverClient nulled(null_value.port(), "s");
  EXPECT_EQ(runtime::block_on(rt, nulled.get_title()).error(), "WebDriver reply without a text value");
  EXPECT_TRUE(runtime::block_on(rt, nulled.navigate("http://a.test/")));
}

TEST(ElementId, FromTheFindElementValue) {
  const std::string w3c(kW3cElementKey);
  struct Case {
    Json value;
    Result<std::string> expected;
  };
  // The W3C key wins over ELEMENT. When it is there but holds a number, ELEMENT is not used as a
  // fallback and the lookup fails. Among the error values, no such element names the strategy and
  // selector, while a stale reference gets the general message, as do an empty object and a bare
  // string.
  const std::vector<Case> cases = {
      {{{w3c, "w"}, {"ELEMENT", "e"}}, "w"},
      {{{"ELEMENT", "e"}}, "e"},
      {{{w3c, 5}, {"ELEMENT", "e"}}, fail("No element ID in response")},
      {{{"error", "no such element"}, {"message", "m"}}, fail("No element found by css selector '#x'")},
      {{{"error", "stale element reference"}}, fail("No element ID in response")},
      {Json::object(), fail("No element ID in response")},
      {"text", fail("No element ID in response")},
  };
  for (const Case& c : cases) EXPECT_EQ(element_id_from_value(c.value, "css selector", "#x"), c.expected) << c.value;
}

}  // namespace
}  // namespace corvane::webdriver
