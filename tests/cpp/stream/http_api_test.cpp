// The dashboard port's HTTP API on a running stream server: answers byte for
// byte, the same-origin rule of the command relay, the relay to a control
// socket, and the router's refusals (foreign Host, oversized head).

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "cli/src/native/stream/http_api.hpp"
#include "cli/src/runtime/runtime.hpp"
#include "tests/cpp/stream/stream_fixture.hpp"
#include "tests/support/fixture_server.hpp"
#include "tests/support/scoped_env.hpp"

namespace corvane::stream {
namespace {

using namespace std::chrono_literals;
using testing::ScopedEnv;
using testing::ScratchDir;
using testing::DashboardClient;

// Checks the dashboard port from its header rules up to whole connections. The first tests call
// the loopback, same-origin and CORS functions directly; the DashboardPortTest cases start a
// stream server on a free port, send raw request bytes over loopback sockets and compare the
// answers, often with the exact text that response() builds. Reading until the server closes is
// how the helpers find the end of an answer, so connections that stay open are read separately.
// The relay tests put a FakeControlSocket at the session's socket path, and the model list test
// uses a local HTTP fixture as the gateway.
TEST(CommandOrigin, LoopbackAuthorities) {
  struct Case {
    std::string authority;
    bool loopback;
  };
  const Case cases[] = {
      {"localhost", true},   {"localhost:8080", true}, {"127.0.0.1:9", true}, {"[::1]", true},
      {"[::1]:80", true},    {"::1", true},            {"127.0.0.2", false},  {"localhost.evil", false},
      {"evil:1:2", false},   {"[::2]:80", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_loopback_authority(c.authority), c.loopback) << c.authority;
}

TEST(CommandOrigin, SameOriginRule) {
  struct Case {
    std::string headers;
    bool same;
  };
  // Two conditions have to hold: the authorities of Host and Origin match, and the host is
  // loopback. Names match in any case, and a missing port equals 80 or 443, but the text "080"
  // does not count as 80. Referer is consulted only when there is no Origin, which is why "Origin:
  // null" fails beside a matching Referer. With neither header, or without Host, the request is
  // refused.
  const Case cases[] = {
      {"Host: 127.0.0.1:4000\r\nOrigin: http://127.0.0.1:4000", true},
      {"Host: 127.0.0.1:4000\r\nOrigin: http://localhost:4000", false},  // authorities differ
      {"Host: [::1]:4000\r\nOrigin: http://[::1]:4000", true},
      {"Host: localhost:80\r\nOrigin: http://localhost", true},
      {"Host: localhost:443\r\nOrigin: http://localhost", true},  // 80 and 443 go whatever the scheme
      {"Host: localhost:8080\r\nOrigin: http://localhost", false},
      {"Host: localhost:080\r\nOrigin: http://localhost", false},
      {"Host: LOCALHOST:4000\r\nOrigin: http://LocalHost:4000", true},
      {"Host: evil.example\r\nOrigin: http://evil.example", false},  // equal but not loopback
      {"Host: 127.0.0.1:4000\r\nReferer: http://127.0.0.1:4000/dashboard", true},
      {"Host: 127.0.0.1:4000\r\nOrigin: null\r\nReferer: http://127.0.0.1:4000/", false},  // Origin decides
      {"Host: 127.0.0.1:4000", false},
      {"Origin: http://127.0.0.1:4000", false},  // no Host
  };
  for (const Case& c : cases) {
    const std::string head = "POST /api/command HTTP/1.1\r\n" + c.headers + "\r\n\r\n";
    EXPECT_EQ(is_same_origin_command_request(head), c.same) << c.headers;
  }
}

TEST(CommandOrigin, CorsBlocks) {
  // The blanks around the Origin value are trimmed before it is echoed; the expected line holds
  // the bare origin.
  EXPECT_EQ(command_cors_headers("POST / HTTP/1.1\r\nHost: 127.0.0.1:5\r\nOrigin:  http://127.0.0.1:5 \r\n\r\n"),
            "Access-Control-Allow-Origin: http://127.0.0.1:5\r\nAccess-Control-Allow-Methods: POST, OPTIONS\r\n"
            "Access-Control-Allow-Headers: Content-Type\r\nVary: Origin\r\n");
  EXPECT_EQ(command_cors_headers("POST / HTTP/1.1\r\nHost: 127.0.0.1:5\r\nReferer: http://127.0.0.1:5/\r\n\r\n"), "")
      << "a request that passed by its Referer gets no lines";
  // Starts with a line break because it is appended directly to the origin value in the
  // expectations below.
  const std::string lines =
      "\r\nAccess-Control-Allow-Methods: GET, POST, OPTIONS\r\nAccess-Control-Allow-Headers: Content-Type\r\n";
  EXPECT_EQ(cors_headers_for_origin("http://localhost:3000", 3000),
            "Access-Control-Allow-Origin: http://localhost:3000" + lines);
  EXPECT_EQ(cors_headers_for_origin("http://localhost:3000", 3001), "Access-Control-Allow-Origin: http://localhost" + lines);
  EXPECT_EQ(cors_headers_for_origin("http://evil.example", 80), "Access-Control-Allow-Origin: http://localhost" + lines);
  EXPECT_EQ(cors_headers_for_origin(std::nullopt, 3000), "Access-Control-Allow-Origin: http://localhost" + lines);
}

// A socket connected to the port on 127.0.0.1; -1 when the connect fails.
int connect_loopback(std::uint16_t port) {
  // On success the descriptor belongs to the caller, who has to close it.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
  // Close the socket when only the connect failed, so that a refused connection leaks no
  // descriptor.
  if (fd >= 0) ::close(fd);
  return -1;
}

// The answer on `fd` until the server closes, waiting at most `limit` for
// each piece; what came when the wait ran out.
std::string read_answer(int fd, std::chrono::seconds limit) {
  timeval wait{static_cast<time_t>(limit.count()), 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  std::string answer;
  char chunk[4096];
  // A close by the server, a timeout and an error all end the loop alike, so an empty string means
  // only that nothing arrived. The descriptor stays open for the caller.
  for (ssize_t n; (n = ::recv(fd, chunk, sizeof chunk, 0)) > 0;) answer.append(chunk, static_cast<std::size_t>(n));
  return answer;
}

// What the port answers to bytes sent in `parts`, `gap` apart; the answer is
// read until the server closes (bounded).
std::string exchange(std::uint16_t port, const std::vector<std::string>& parts,
                     std::chrono::milliseconds gap = 0ms) {
  const int fd = connect_loopback(port);
  // No HTTP answer can look like this text, so a test can compare with it to show that the
  // listener is gone.
  if (fd < 0) return "(no connection)";
  timeval limit{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // The pause falls between parts only. It gives the server time to read the first part on its
    // own, so that a split head really arrives split.
    if (i > 0) std::this_thread::sleep_for(gap);
    (void)::send(fd, parts[i].data(), parts[i].size(), MSG_NOSIGNAL);
  }
  std::string answer;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    // Reached on the server's close, and also when nothing arrives for 5 seconds, which keeps a
    // server that never closes from hanging the test.
    if (n <= 0) break;
    answer.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return answer;
}

std::string response(std::string_view status, std::string_view type, std::string_view cors, std::string_view body) {
  // The `cors` block goes in right before the blank line, so it must bring its own line ends; an
  // empty one adds nothing. Content-Length counts the bytes of `body`, 2 for "{}".
  return fmt::format("HTTP/1.1 {}\r\nContent-Type: {}\r\nContent-Length: {}\r\nConnection: close\r\n{}\r\n{}", status,
                     type, body.size(), cors, body);
}

constexpr std::string_view kUtf8 = "application/json; charset=utf-8";
// The block for a request without an Origin. The port plays no part then, so 0 serves for every
// server started here.
const std::string kLocalCors = cors_headers_for_origin(std::nullopt, 0);
const std::string kNotFound = R"({"error":"Dashboard assets are not embedded in pycorvane","success":false})";

class DashboardPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before the server starts. Removing the gateway key makes the chat report itself disabled
    // and the model list come back empty, whatever the developer's shell exports.
    env.set("CORVANE_SOCKET_DIR", dir.path().string()).unset("CORVANE_NAMESPACE").unset("AI_GATEWAY_API_KEY");
    // Port 0 lets the system choose a free port, which is read back below for Host and Origin
    // headers. The session name "s1" decides the control socket path, s1.sock, that the relay
    // tests bind.
    auto started = StreamServer::start_without_client(rt.executor(), 0, std::make_shared<IdleActivity>(), "s1");
    ASSERT_TRUE(started) << started.error();
    server = *started;
    port = server->port();
    host = fmt::format("127.0.0.1:{}", port);
  }
  void TearDown() override {
    // The server is null when SetUp failed to start it. Otherwise the shutdown is awaited here,
    // while the runtime that carries it still exists.
    if (server) runtime::block_on(rt, server->shutdown());
  }

  ScratchDir dir;
  ScopedEnv env;
  // Members are destroyed in reverse order, so the server reference goes before the runtime, and
  // the environment and scratch directory outlive both.
  runtime::Runtime rt{{.worker_threads = 2, .blocking_threads = 1}};
  std::shared_ptr<StreamServer> server;
  std::uint16_t port = 0;
  std::string host;
};

TEST_F(DashboardPortTest, AnswersByteForByte) {
  const std::string tabs = R"([{"active":true,"tabId":"t1","url":"about:blank"}])";
  // Gives /api/tabs a known list, which the server must return with the same text.
  runtime::block_on(rt, server->bind_cdp_session_and_broadcast_tabs("S1", Json::parse(tabs)));
  const std::string same_origin = fmt::format("Origin: http://{}\r\n", host);
  // Preflight answers have no Content-Type, so response() cannot build them; this is what follows
  // their CORS block.
  const std::string preflight_tail = "Access-Control-Max-Age: 86400\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  struct Case {
    std::string request_line;
    std::string headers;
    std::string expected;
  };
  // Method names are case-sensitive: "options" gets the tab list, "OPTIONS" a preflight answer. A
  // body of 10485760 bytes (10 MiB) is within the limit and 10485761 is not. A POST that needs a
  // body also gets 413 without a length, and "Content-Length:2" with no blank after the colon
  // counts as none. Refusals by origin or content type come first: the 415 row declares 10 MiB but
  // sends one byte, and its answer must still arrive within the 5 seconds exchange waits.
  const Case cases[] = {
      {"GET /api/status HTTP/1.1", "", response("200 OK", kUtf8, kLocalCors, R"({"engine":"chrome"})")},
      {"GET /api/tabs HTTP/1.1", "", response("200 OK", kUtf8, kLocalCors, tabs)},
      {"options /api/tabs HTTP/1.1", "", response("200 OK", kUtf8, kLocalCors, tabs)},
      {"POST /api/tabs HTTP/1.1", "Content-Length: 2\r\n\r\n{}", response("200 OK", kUtf8, kLocalCors, tabs)},
      {"GET /api/tabs?x=1 HTTP/1.1", "", response("404 Not Found", kUtf8, kLocalCors, kNotFound)},
      {"PUT /nothing HTTP/1.1", "", response("404 Not Found", kUtf8, kLocalCors, kNotFound)},
      {"GET /api/chat/status HTTP/1.1", "", response("200 OK", kUtf8, kLocalCors, R"({"enabled":false})")},
      {"PUT /api/chat/status HTTP/1.1", "", response("200 OK", kUtf8, kLocalCors, R"({"enabled":false})")},
      {"POST /api/chat HTTP/1.1", "Origin: http://evil.example\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\n{}",
       response("403 Forbidden", kUtf8, "",
                R"({"error":"Chat requests from this origin are not allowed.","success":false})")},
      {"POST /api/chat HTTP/1.1", "Content-Type: application/json\r\n",
       response("413 Payload Too Large", "application/json", kLocalCors, R"({"error":"Request body too large"})")},
      {"POST /api/chat HTTP/1.1", "Content-Type: text/plain\r\nContent-Length: 10485760\r\n\r\n{",
       response("415 Unsupported Media Type", kUtf8, kLocalCors,
                R"({"error":"Chat requests must be sent as application/json","success":false})")},
      {"POST /api/chat HTTP/1.1", "Content-Length: 2\r\n\r\n{}",
       response("415 Unsupported Media Type", kUtf8, kLocalCors,
                R"({"error":"Chat requests must be sent as application/json","success":false})")},
      {"POST /api/chat HTTP/1.1", "Content-Type: Application/JSON; charset=utf-8\r\nContent-Length: 5\r\n\r\n{oops",
       response("500 Internal Server Error", "application/json", kLocalCors,
                R"({"error":"AI_GATEWAY_API_KEY not set. Set the AI_GATEWAY_API_KEY environment variable to enable AI chat."})")},
      {"POST /api/models HTTP/1.1", "", response("404 Not Found", kUtf8, kLocalCors, kNotFound)},
      {"GET /api/models HTTP/1.1", "", response("200 OK", "application/json", kLocalCors, R"({"data":[]})")},
      {"OPTIONS /api/tabs HTTP/1.1", "", "HTTP/1.1 204 No Content\r\n" + kLocalCors + preflight_tail},
      {"OPTIONS /api/command HTTP/1.1", same_origin,
       "HTTP/1.1 204 No Content\r\n" + command_cors_headers(fmt::format("Host: {}\r\n{}", host, same_origin)) +
           preflight_tail},
      {"OPTIONS /api/command HTTP/1.1", fmt::format("Origin: http://localhost:{}\r\n", port),
       response("403 Forbidden", kUtf8, "",
                R"({"error":"Origin or Referer does not match Host header.","success":false})")},
      {"POST /api/command HTTP/1.1", "Content-Length: 2\r\n\r\n{}",
       response("403 Forbidden", kUtf8, "",
                R"({"error":"Origin or Referer does not match Host header.","success":false})")},
      {"POST /api/command HTTP/1.1", same_origin + "Content-Length:2\r\n\r\n{}",
       response("413 Payload Too Large", "application/json",
                command_cors_headers(fmt::format("Host: {}\r\n{}", host, same_origin)),
                R"({"error":"Request body too large"})")},
      {"POST /api/command HTTP/1.1", same_origin + "Content-Length: 10485761\r\n\r\n",
       response("413 Payload Too Large", "application/json",
                command_cors_headers(fmt::format("Host: {}\r\n{}", host, same_origin)),
                R"({"error":"Request body too large"})")},
      {"POST /api/sessions HTTP/1.1", "Content-Length: 0\r\n\r\n",
       response("400 Bad Request", kUtf8, kLocalCors,
                R"({"error":"Session creation is not available from the pycorvane SDK stream server","success":false})")},
      {"POST /api/sessions HTTP/1.1", "\r\n", response("413 Payload Too Large", "application/json", kLocalCors,
                                                       R"({"error":"Request body too large"})")},
      {"GET /api/sessions HTTP/1.1", "", response("200 OK", kUtf8, kLocalCors, "[]")},
      {"GET /api/status HTTP/1.1", "Origin: http://evil.example\r\n",
       response("403 Forbidden", kUtf8, "", R"({"error":"Origin not allowed","success":false})")},
      {"POST /api/sessions HTTP/1.1", "Content-Length: 10485760\r\n\r\n{",
       response("400 Bad Request", kUtf8, kLocalCors,
                R"({"error":"Session creation is not available from the pycorvane SDK stream server","success":false})")},
  };
  for (const Case& c : cases) {
    const std::string sent = fmt::format("{}\r\nHost: {}\r\n{}", c.request_line, host, c.headers);
    // Rows with a body or an explicit head end already contain the blank line; the others get it
    // here. With empty headers the text ends after the Host line, so one more line break closes
    // the head. Adding it to every row would put stray bytes behind the bodies.
    const std::string request = sent.find("\r\n\r\n") == std::string::npos ? sent + "\r\n" : sent;
    EXPECT_EQ(exchange(port, {request}), c.expected) << c.request_line << "\n" << c.headers;
  }
}

TEST_F(DashboardPortTest, RouterRefusalsAndSplitHeads) {
  // Refusals carry no CORS block, so a foreign page cannot read even the error.
  const std::string host_refusal = response(
      "403 Forbidden", kUtf8, "",
      R"({"error":"Host not allowed: connect through localhost, 127.0.0.1 or [::1]","success":false})");
  // The port in Host is the right one, which shows that the name alone decides the refusal.
  EXPECT_EQ(exchange(port, {fmt::format("GET /api/status HTTP/1.1\r\nHost: evil.example:{}\r\n\r\n", port)}),
            host_refusal);
  EXPECT_EQ(exchange(port, {fmt::format("GET / HTTP/1.1\r\nHost: evil.example:{}\r\nUpgrade: websocket\r\n"
                                        "Connection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                                        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n",
                                        port)}),
            host_refusal)
      << "upgrades included";
  // Localhost in any case, and no Host at all, are served.
  EXPECT_TRUE(exchange(port, {"GET /api/status HTTP/1.1\r\nHost: LocalHost\r\n\r\n"}).starts_with("HTTP/1.1 200 OK"));
  EXPECT_TRUE(exchange(port, {"GET /api/status HTTP/1.1\r\n\r\n"}).starts_with("HTTP/1.1 200 OK"));

  // A head in two parts 100 ms apart is answered whole.
  EXPECT_EQ(exchange(port, {"GET /api/sta", fmt::format("tus HTTP/1.1\r\nHost: {}\r\n\r\n", host)}, 100ms),
            response("200 OK", kUtf8, kLocalCors, R"({"engine":"chrome"})"));
  // So is an upgrade whose Upgrade line comes in the second part.
  {
    // The socket is driven by hand because an accepted upgrade stays open, while exchange reads
    // until the close.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    const std::string first = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    const std::string second =
        "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
    ::send(fd, first.data(), first.size(), MSG_NOSIGNAL);
    // Long enough for the server to see a head with no Upgrade line yet. It must wait for the
    // blank line before it decides between HTTP and WebSocket.
    std::this_thread::sleep_for(100ms);
    ::send(fd, second.data(), second.size(), MSG_NOSIGNAL);
    char chunk[256];
    // One read is enough, since only the start of the status line is compared.
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    ::close(fd);
    ASSERT_GT(n, 0);
    EXPECT_TRUE(std::string(chunk, static_cast<std::size_t>(n)).starts_with("HTTP/1.1 101"));
  }

  // A head without its blank line within 16 KiB gets 431.
  const std::string long_head = "GET /api/status HTTP/1.1\r\nX-Padding: " + std::string(17000, 'a');
  // The head is 37 bytes of request line and header name plus 17000 of padding, 17037 in all and
  // so past the 16384 limit. No blank line is ever sent, so only the size can end the wait.
  EXPECT_TRUE(exchange(port, {long_head}).starts_with("HTTP/1.1 431 Request Header Fields Too Large\r\n"));
  // A peer that closes before sending anything gets the not-found answer.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Only the sending side is shut down after this connect. The server then reads the end of input
  // at once, while this socket can still receive; a full close would leave nowhere to read the
  // answer from.
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::shutdown(fd, SHUT_WR);
  timeval limit{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string answer;
  char chunk[4096];
  // Ends at the server's close or after 5 idle seconds.
  for (ssize_t n; (n = ::recv(fd, chunk, sizeof chunk, 0)) > 0;) answer.append(chunk, static_cast<std::size_t>(n));
  ::close(fd);
  EXPECT_EQ(answer, response("404 Not Found", kUtf8, kLocalCors, kNotFound));
}

TEST_F(DashboardPortTest, OnlyThePortsOwnOriginIsServed) {
  // A neighbouring port that cannot equal the server's own. At 65535 the step goes down, because
  // 65536 is no valid port.
  const std::string other = fmt::format("{}", port == 65535 ? port - 1 : port + 1);
  const std::string origins[] = {"http://localhost:" + other, "http://127.0.0.1:" + other, "null", "file://",
                                 "http://evil.example"};
  // Each entry stops before the blank line, so that `send` can add Host and Origin. The position
  // of the chat POST matters: the last check of this test picks it as requests[5].
  const std::string requests[] = {
      "GET /api/tabs HTTP/1.1\r\n",
      "GET /api/sessions HTTP/1.1\r\n",
      "GET /api/status HTTP/1.1\r\n",
      "GET /api/models HTTP/1.1\r\n",
      "OPTIONS /api/chat HTTP/1.1\r\n",
      "POST /api/chat HTTP/1.1\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n",
      "GET / HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n",
  };
  auto send = [&](const std::string& request, const std::optional<std::string>& origin) {
    const std::string origin_line = origin ? "Origin: " + *origin + "\r\n" : std::string();
    // The "{}" after the blank line is the two-byte body that the chat POST declares.
    return exchange(port, {request + fmt::format("Host: {}\r\n", host) + origin_line + "\r\n{}"});
  };
  for (const std::string& request : requests) {
    for (const std::string& origin : origins) {
      const std::string answer = send(request, origin);
      EXPECT_TRUE(answer.starts_with("HTTP/1.1 403 Forbidden\r\n")) << request << origin << "\n" << answer;
      // Without this header a browser withholds the answer from the page, so its absence matters
      // as much as the status.
      EXPECT_EQ(answer.find("Access-Control-Allow-Origin"), std::string::npos) << request << origin;
    }
    for (const std::optional<std::string>& origin :
         {std::optional<std::string>(), std::optional<std::string>("http://" + host),
          std::optional<std::string>(fmt::format("http://localhost:{}", port))}) {
      const std::string answer = send(request, origin);
      // The accepted requests end in different statuses, 415 for the text/plain chat among them,
      // so only the origin refusal is ruled out.
      EXPECT_FALSE(answer.starts_with("HTTP/1.1 403")) << request << origin.value_or("(none)") << "\n" << answer;
    }
  }
  // The port's own page may not post the chat as a plain form either.
  EXPECT_TRUE(send(requests[5], "http://" + host).starts_with("HTTP/1.1 415 Unsupported Media Type\r\n"));
}

TEST_F(DashboardPortTest, ARepeatedHostOrOriginIsRefused) {
  const std::string refusal = response("400 Bad Request", kUtf8, "",
                                       R"({"error":"Duplicate Host or Origin header","success":false})");
  const std::string own = "Origin: http://" + host + "\r\n";
  // Both orders of a good and a foreign Host are tried, so neither taking the first nor taking the
  // last would pass. Repeats of the same value are refused too, and "host" with "HOST" shows that
  // header names are matched in any case.
  const std::string cases[] = {
      fmt::format("Host: {}\r\nHost: evil.test\r\n", host),
      fmt::format("Host: evil.test\r\nHost: {}\r\n", host),
      fmt::format("host: {}\r\nHOST: {}\r\n", host, host),
      fmt::format("Host: {}\r\n{}Origin: http://evil.test\r\n", host, own),
      fmt::format("Host: {}\r\n{}{}", host, own, own),
  };
  for (const std::string& headers : cases) {
    EXPECT_EQ(exchange(port, {"GET /api/status HTTP/1.1\r\n" + headers + "\r\n"}), refusal) << headers;
    EXPECT_EQ(exchange(port, {"GET / HTTP/1.1\r\n" + headers +
                              "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n"}),
              refusal)
        << "upgrades included: " << headers;
  }
  // The counterpart with one Host and one Origin, which shows that the repetition causes the
  // refusals above.
  EXPECT_TRUE(exchange(port, {fmt::format("GET /api/status HTTP/1.1\r\nHost: {}\r\n{}\r\n", host, own)})
                  .starts_with("HTTP/1.1 200 OK"));
}

// This process's resident memory in KiB.
std::uint64_t resident_kib() {
  // Linux reports the figure as a line like "VmRSS:   5120 kB". The prefix is six characters long,
  // and stoull skips the blanks and stops at the unit, giving 5120. The result is 0 if the line is
  // missing.
  std::istringstream status(testing::read_file("/proc/self/status"));
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmRSS:")) return std::stoull(line.substr(6));
  return 0;
}

TEST_F(DashboardPortTest, ABodyTakesMemoryAsItArrivesAndHasADeadline) {
  // The doubled brace is format's escape for a single one, so the body sent is one byte of the
  // 10485760 declared. The Origin matches Host, otherwise the request would be refused before its
  // body mattered.
  const std::string head = fmt::format(
      "POST /api/command HTTP/1.1\r\nHost: {}\r\nOrigin: http://{}\r\nContent-Length: 10485760\r\n\r\n{{", host,
      host);
  const auto before = resident_kib();
  std::vector<int> stalled;
  // The sockets stay open and silent, so all 40 requests wait for their bodies at the same time.
  for (int i = 0; i < 40; ++i) {
    const int fd = connect_loopback(port);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
    stalled.push_back(fd);
  }
  std::this_thread::sleep_for(500ms);
  // Filling a buffer to the declared length for each would take 40 times 10 MiB, or 400 MiB. The
  // bound of 64 MiB is for the growth of the whole process, test included, and leaves room for
  // ordinary allocations.
  EXPECT_LT(resident_kib() - std::min(before, resident_kib()), 64u * 1024) << "40 bodies declared 10 MiB each";
  // Each is answered once its time is up, with what came.
  const std::string answer = read_answer(stalled.front(), 30s);
  // The lone brace is handed on when the deadline passes and fails to parse, hence a JSON error in
  // the relay's 502 form. The 30-second wait only has to outlast the server's deadline.
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 502 Bad Gateway\r\n")) << answer;
  EXPECT_NE(answer.find("Invalid JSON: "), std::string::npos) << answer;
  for (int fd : stalled) ::close(fd);
}

TEST_F(DashboardPortTest, ServesAtMost128ConnectionsAtOnce) {
  // Connections that sent part of a request head hold every place.
  std::vector<int> held;
  for (int i = 0; i < 128; ++i) {
    const int fd = connect_loopback(port);
    ASSERT_GE(fd, 0);
    // These 26 bytes are the request line with its line break. The blank line is missing, so the
    // head stays incomplete and the connection keeps its place.
    ASSERT_EQ(::send(fd, "GET /api/status HTTP/1.1\r\n", 26, MSG_NOSIGNAL), 26);
    held.push_back(fd);
  }
  const std::string request = fmt::format("GET /api/status HTTP/1.1\r\nHost: {}\r\n\r\n", host);
  // Connecting works even with every place taken, because the kernel completes the handshake
  // before the server accepts. The request sent next waits in the socket's buffer, so it need not
  // be repeated once a place is free.
  const int next = connect_loopback(port);
  ASSERT_GE(next, 0);
  ASSERT_EQ(::send(next, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  // The 129th is not served while all 128 stay...
  EXPECT_EQ(read_answer(next, 1s), "");
  // ...and is once one of them goes.
  ::close(held.back());
  // Dropped from the list as well, because the final loop would otherwise close the same number
  // twice, and by then it could belong to another descriptor.
  held.pop_back();
  // No blank string this time: the request sent earlier is answered as soon as the freed place is
  // taken.
  EXPECT_EQ(read_answer(next, 10s), response("200 OK", kUtf8, kLocalCors, R"({"engine":"chrome"})"));
  ::close(next);
  for (int fd : held) ::close(fd);
}

TEST_F(DashboardPortTest, AFailedAcceptDoesNotEndThePort) {
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
  // The undefined-behaviour sanitizer checks an object's type, the first time
  // a place meets it, by copying the object's memory through a pipe of its
  // own; without descriptors that pipe fails and it reports a sound object
  // (the server's watch, Boost's static error categories) as a bad one. The
  // release build runs this.
  GTEST_SKIP() << "the sanitizers' type check needs descriptors of its own";
#endif
#endif
  // Created before the limit drops, since opening a socket needs a free descriptor too.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  // No descriptor left for the accept.
  rlimit none = saved;
  // Only the soft limit changes, so it can be raised again without privileges. Descriptors that
  // are already open keep working; just new ones are refused, in the server as well, because it
  // runs in this process.
  none.rlim_cur = 0;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Uses the existing descriptor and is completed by the kernel, so it succeeds although the
  // server cannot accept. The result is only stored here: an assertion that failed now would leave
  // the test with the limit still at zero.
  const int connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  // Gives the server time to try the accept and fail at least once.
  std::this_thread::sleep_for(300ms);
  // Restored before any other check, since later tests in the process need descriptors.
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  ASSERT_EQ(connected, 0);
  const std::string request = fmt::format("GET /api/status HTTP/1.1\r\nHost: {}\r\n\r\n", host);
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  // The connection that could not be accepted is still queued and must be served once descriptors
  // are back, so the accept has to be tried again. The 10 seconds leave room for a delay between
  // tries.
  const std::string answer = read_answer(fd, 10s);
  ::close(fd);
  EXPECT_EQ(answer, response("200 OK", kUtf8, kLocalCors, R"({"engine":"chrome"})"));
  // A fresh connection is served too, so the accept loop goes on after the queued one.
  EXPECT_TRUE(exchange(port, {request}).starts_with("HTTP/1.1 200 OK"));
}

// A control socket that answers each connection's line with `reply` and
// keeps what it read.
class FakeControlSocket {
 public:
  // Binding fails on a path that already exists, so a socket file left by an earlier instance is
  // removed first. Bind and listen finish before the thread starts, which means the relay can
  // connect as soon as the constructor returns.
  FakeControlSocket(const std::filesystem::path& path, std::string reply) : reply_(std::move(reply)) {
    ::unlink(path.c_str());
    fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // snprintf cuts a path longer than sun_path and still terminates it, so nothing is written
    // past the address.
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(fd_, 4), 0);
    thread_ = std::thread([this] {
      // Accepts a single connection and then the thread ends; a test that relays twice needs a
      // second instance.
      const int client = ::accept(fd_, nullptr, nullptr);
      if (client < 0) return;
      char chunk[4096];
      // The line may come in several pieces, so reading goes on until a newline arrives or the
      // peer closes.
      while (line_.find('\n') == std::string::npos) {
        const ssize_t n = ::recv(client, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        line_.append(chunk, static_cast<std::size_t>(n));
      }
      (void)::send(client, reply_.data(), reply_.size(), MSG_NOSIGNAL);
      ::close(client);
    });
  }
  // Shutting the listener down wakes an accept that is still blocked, so the join also returns
  // when no client ever came. The descriptor is closed after the join, so the thread cannot use a
  // number that has been given to something else.
  ~FakeControlSocket() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  // What the relay sent; complete once the answer has been read.
  const std::string& line() const { return line_; }

 private:
  int fd_ = -1;
  std::string reply_;
  // Filled by the thread without a lock. The thread stops writing before it sends the reply, which
  // is why a test reads this only after post has returned the relay's answer.
  std::string line_;
  std::thread thread_;
};

TEST_F(DashboardPortTest, TheCommandRelay) {
  const std::string same_origin = fmt::format("Origin: http://{}\r\n", host);
  const std::string cors = command_cors_headers(fmt::format("Host: {}\r\n{}", host, same_origin));
  // `headers` must end each line itself, because Content-Length follows directly. The length is
  // computed from the body, so an empty body is sent as a valid request of length 0.
  auto post = [&](std::string_view headers, std::string_view body) {
    return exchange(port, {fmt::format("POST /api/command HTTP/1.1\r\nHost: {}\r\n{}Content-Length: {}\r\n\r\n{}", host,
                                       headers, body.size(), body)});
  };

  // No control socket.
  const std::string refused = post(same_origin, R"({"action":"snapshot"})");
  EXPECT_TRUE(refused.starts_with("HTTP/1.1 502 Bad Gateway\r\n")) << refused;
  // A well-formed command gets as far as the connect, so this error comes from the missing socket
  // file and not from the body.
  EXPECT_NE(refused.find(R"({"error":"Failed to connect to daemon: )"), std::string::npos) << refused;
  // An empty body is no JSON, and nothing is relayed.
  const std::string empty = post(same_origin, "");
  // There is still no control socket, so a JSON error in place of the connect error shows that the
  // body is parsed before any connection is tried.
  EXPECT_NE(empty.find(R"({"error":"Invalid JSON: )"), std::string::npos) << empty;

  {
    // Only the first line of the reply counts, and its surrounding blanks are trimmed: the
    // answer's body is exactly {"success":false}. A command that failed in the daemon is still a
    // 200 for HTTP.
    FakeControlSocket control(dir / "s1.sock", " {\"success\":false}  \nnot this\n");
    // Taken before the request, as the lower bound for the time inside the generated id.
    const auto before = timestamp_ms();
    EXPECT_EQ(post(same_origin, R"({"action":"snapshot"})"), response("200 OK", kUtf8, cors, R"({"success":false})"));
    auto sent = json::parse(control.line());
    ASSERT_TRUE(sent) << control.line();
    // The newline ends the message; without it the reader on the socket would keep waiting.
    ASSERT_TRUE(control.line().ends_with("}\n"));
    const std::string id = (*sent)["id"].get<std::string>();
    ASSERT_TRUE(id.starts_with("dash-")) << id;
    // "dash-" is five characters, so "dash-1234" leaves 1234, a time in milliseconds. stoull stops
    // at the first character that is no digit, so the check holds only the leading number to the
    // bound.
    EXPECT_GE(std::stoull(id.substr(5)), before);
    EXPECT_EQ((*sent)["action"], "snapshot");
  }
  {
    // The previous instance ended with its block, so the same path can be bound again.
    FakeControlSocket control(dir / "s1.sock", "{}\n");
    // Passed by its Referer: answered, without CORS lines.
    EXPECT_EQ(post(fmt::format("Referer: http://{}/x\r\n", host), R"({"id":7,"action":"close"})"),
              response("200 OK", kUtf8, "", "{}"));
    // The body had id first; the relayed line has its keys sorted, with action before id. The
    // number 7 also stays a number and is not turned into a string.
    EXPECT_EQ(control.line(), "{\"action\":\"close\",\"id\":7}\n") << "an id that is there is kept";
  }
}

TEST_F(DashboardPortTest, AnUpgradeCarriesItsSettings) {
  DashboardClient client(rt);
  ASSERT_TRUE(client.connect(port, std::nullopt, "/?maxFps=5&pacing=ack"));
  // The status message comes first on a new connection. It has to be consumed here, or the frame
  // checks below would read it.
  ASSERT_EQ(client.next()["type"], "status");
  // Puts a frame straight into the server's channel, so no browser is needed to produce one.
  const auto publish = [&](std::uint64_t seq) {
    server->parts().frames->send(std::make_shared<const StreamFrame>(
        StreamFrame{seq, json::dump(Json{{"type", "frame"}, {"seq", seq}})}));
  };
  publish(1);
  EXPECT_EQ(client.next()["seq"], 1);
  publish(2);
  // A null means that nothing came in time. At 5 frames a second the rate limit alone delays a
  // frame by 200 ms, so a silence of 400 ms can only come from the missing acknowledgement.
  EXPECT_TRUE(client.next(400ms).is_null()) << "ack pacing holds the next frame";
  // Acknowledging frame 1 releases frame 2, which was published earlier and must not have been
  // lost while it was held.
  client.send({{"type", "ack"}, {"seq", 1}});
  const auto acked = std::chrono::steady_clock::now();
  EXPECT_EQ(client.next()["seq"], 2);
  EXPECT_LT(std::chrono::steady_clock::now() - acked, corvane::testing::scaled(1s));
}

TEST_F(DashboardPortTest, TheGatewaysModelList) {
  testing::FixtureServer gateway;
  const std::string models = R"({"data":[{"id":"m1"}],"object":"list"})";
  gateway.route("/v1/models", [&](const testing::FixtureRequest& request) {
    // The fixture answers with the list only for the expected key, so a correct body proves that
    // the key was sent as a bearer token.
    if (request.header("Authorization") != "Bearer k1") return testing::FixtureResponse::text("no", 401);
    return testing::FixtureResponse::text(models);
  });
  // The server is already running, so the address and the key have to be read when a request comes
  // in, not at startup.
  env.set("AI_GATEWAY_URL", gateway.url("//")).set("AI_GATEWAY_API_KEY", "k1");
  // The port's own origin under its localhost name, so the expected CORS block echoes it with the
  // port instead of using the fallback.
  const std::string origin = fmt::format("http://localhost:{}", port);
  const std::string request =
      fmt::format("GET /api/models HTTP/1.1\r\nHost: {}\r\nOrigin: {}\r\n\r\n", host, origin);
  EXPECT_EQ(exchange(port, {request}),
            response("200 OK", "application/json", cors_headers_for_origin(origin, port), models));
  // Makes the same gateway answer 401 on the next request.
  env.set("AI_GATEWAY_API_KEY", "wrong");
  EXPECT_EQ(exchange(port, {request}),
            response("200 OK", "application/json", cors_headers_for_origin(origin, port), R"({"data":[]})"))
      << "an error status gives the empty list";
  // The base address ends in "//", and both requests still reached exactly /v1/models. Two calls
  // also show that the first list was not cached, since the one with the wrong key asked the
  // gateway as well.
  EXPECT_EQ(gateway.count("/v1/models"), 2u) << "trailing slashes of the base are dropped";
}

TEST_F(DashboardPortTest, OnlyATrueShutdownSignalEndsThePort) {
  DashboardClient client(rt);
  ASSERT_TRUE(client.connect(port));
  ASSERT_EQ(client.next()["type"], "status");
  // Wakes whatever waits on the signal without asking for an end, so the port has to look at the
  // value and not just at the fact that something was sent.
  server->parts().shutdown->send(false);
  const std::string request = fmt::format("GET /api/status HTTP/1.1\r\nHost: {}\r\n\r\n", host);
  EXPECT_TRUE(exchange(port, {request}).starts_with("HTTP/1.1 200 OK"));

  // Waits for the shutdown to finish, so the checks below do not race with it. TearDown calls
  // shutdown again on the same server, which therefore has to accept a second call.
  runtime::block_on(rt, server->shutdown());
  EXPECT_TRUE(client.ended_within(5s)) << "open clients are aborted";
  EXPECT_EQ(exchange(port, {request}), "(no connection)") << "the listener is closed";
}

}  // namespace
}  // namespace corvane::stream
