/*
 * Runs the inspect proxy between a scripted browser peer and a WebSocket frontend, and checks what
 * each side receives. The fixture connects a CDP client to the peer and starts the proxy on that
 * client's raw handle, and the peer answers an attach with session S1. A test first reads the
 * WebSocket path from the proxy's redirect, then opens a frontend on it or sends handwritten
 * requests. Messages are checked by their position in the peer's log, so a test waits for the
 * expected count before it reads the log.
 */
#include "cli/src/native/inspect_server/inspect_server.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <atomic>
#include <string>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "tests/cpp/cdp/client_test_helpers.hpp"
#include "tests/support/fake_cdp_peer.hpp"

namespace corvane::inspect_server {
namespace {

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using asio::ip::tcp;
using cdp::test::connect;
using cdp::test::run;
using testing::FakeCdpPeer;

// Blocking reads of the test's own sockets give up after 5 s.
void bound_reads(tcp::socket& socket) {
  timeval limit{5, 0};
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}

// Sends one request and collects the answer until the connection ends, so it suits only exchanges
// after which the server closes. A failing last read may add zero bytes, which leaves the answer
// unchanged.
std::string http_exchange(std::uint16_t port, std::string_view request) {
  asio::io_context io;
  tcp::socket socket(io);
  socket.connect({asio::ip::make_address("127.0.0.1"), port});
  bound_reads(socket);
  asio::write(socket, asio::buffer(request));
  std::string answer;
  boost::system::error_code error;
  char chunk[4096];
  while (!error) answer.append(chunk, socket.read_some(asio::buffer(chunk), error));
  return answer;
}

// A DevTools frontend on the proxy's WebSocket.
class Frontend {
 public:
  Frontend(std::uint16_t port, const std::string& path) : ws_(io_) {
    ws_.next_layer().connect({asio::ip::make_address("127.0.0.1"), port});
    bound_reads(ws_.next_layer());
    // This form of handshake throws when the upgrade is refused, so a constructed Frontend means
    // the proxy accepted the path and host.
    ws_.handshake(fmt::format("127.0.0.1:{}", port), path);
  }
  void send(const std::string& text) { ws_.write(asio::buffer(text)); }
  // The next text message; nothing once the proxy ended the connection.
  std::optional<std::string> read() {
    boost::beast::flat_buffer buffer;
    boost::system::error_code error;
    // Any read error gives an empty result, so a caller cannot tell a normal close from a broken
    // connection.
    ws_.read(buffer, error);
    if (error) return std::nullopt;
    return boost::beast::buffers_to_string(buffer.cdata());
  }
  void close() { ws_.close(websocket::close_code::normal); }

 private:
  // Declared before ws_, which is built on it and must be destroyed first.
  asio::io_context io_;
  websocket::stream<tcp::socket> ws_;
};

class InspectServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    peer.on_command([this](const nlohmann::json& command, const std::string& text) -> std::vector<std::string> {
      // Frames that are not JSON objects, such as the "not json" text in the relay test, are
      // recorded but get no answer.
      if (!command.is_object()) return {};
      const std::string method = command.value("method", "");
      if (method == "Target.attachToTarget") {
        if (refuse_attach) return {nlohmann::json{{"id", command["id"]}, {"error", {{"message", "No target"}}}}.dump()};
        return {nlohmann::json{{"id", command["id"]}, {"result", {{"sessionId", "S1"}}}}.dump()};
      }
      // The reply copies the session id that the proxy added to the command. The key has to be
      // present, because operator[] on a const JSON object cannot add it.
      if (method == "Runtime.evaluate")
        return {nlohmann::json{{"id", command["id"]}, {"result", {{"v", 2}}}, {"sessionId", command["sessionId"]}}.dump()};
      // Other commands, including the detach, stay unanswered, so tests can check only that a
      // detach was sent.
      return {};
    });
    client = connect(rt, peer.ws_url());
    auto started = InspectServer::start(rt.executor(), {"T1", "127.0.0.1:9222"}, client->inspect_proxy_handle(),
                                        sessions);
    ASSERT_TRUE(started) << started.error();
    server.emplace(std::move(*started));
  }
  void TearDown() override {
    // A test that shuts the server down itself must also reset the optional, or this would shut
    // down a moved-from server.
    if (server) runtime::block_on(rt, InspectServer::shutdown(std::move(*server)));
    client.reset();
  }

  // The WebSocket path of this proxy, from its redirect.
  std::string ws_path() {
    const std::string answer = http_exchange(server->port(), "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    const auto at = answer.find(fmt::format("ws=127.0.0.1:{}", server->port()));
    // An EXPECT is used because an ASSERT cannot return from a function that gives back a string.
    EXPECT_NE(at, std::string::npos) << answer;
    const auto start = answer.find("/ws/", at);
    return answer.substr(start, answer.find("\r\n", start) - start);
  }

  std::vector<nlohmann::json> received_commands() {
    std::vector<nlohmann::json> commands;
    // Parsing without exceptions turns invalid text into a discarded value, so the indexes here
    // stay equal to those of peer.received().
    for (const auto& text : peer.received()) commands.push_back(nlohmann::json::parse(text, nullptr, false));
    return commands;
  }

  // Declared first and so destroyed last, after the client and the server that run on it.
  runtime::Runtime rt;
  FakeCdpPeer peer;
  // Read at each attach, so a test can set it after SetUp as long as no frontend has connected
  // yet.
  std::atomic<bool> refuse_attach{false};
  std::shared_ptr<cdp::CdpClient> client;
  SharedProxySessions sessions = std::make_shared<ProxySessions>();
  std::optional<InspectServer> server;
};

TEST_F(InspectServerTest, ProxyIdsCountDownAcrossConnectionsAndFramesAreRelayed) {
  const std::string path = ws_path();
  {
    Frontend frontend(server->port(), path);
    ASSERT_TRUE(peer.wait_received(1));
    // Only what belongs to the proxy's session reaches the frontend, without
    // its session id.
    peer.send_text(R"({"method":"Page.other","params":{},"sessionId":"ENGINE"})");
    peer.send_text(R"({"method":"Target.browserLevel","params":{}})");
    peer.send_text(R"({"method":"Page.mine","params":{"n":1},"sessionId":"S1"})");
    // The two foreign events were sent first. Messages keep their order, so reading Page.mine as
    // the first message shows that both were dropped.
    EXPECT_EQ(frontend.read(), R"({"method":"Page.mine","params":{"n":1}})");

    frontend.send(R"({"id":1,"method":"Runtime.evaluate","params":{"expression":"1+1"}})");
    // The frontend sees its own id 1 again, and the session id is gone.
    EXPECT_EQ(frontend.read(), R"({"id":1,"result":{"v":2}})");
    frontend.send("not json");
    ASSERT_TRUE(peer.wait_received(3));
    frontend.close();
    ASSERT_TRUE(peer.wait_received(4)) << "the detach";
  }
  // The path stays valid after the first connection has closed. This connection's attach is the
  // fifth message, after attach, evaluate, "not json" and detach.
  Frontend second(server->port(), path);
  ASSERT_TRUE(peer.wait_received(5));

  const auto commands = received_commands();
  const auto first = commands[0]["id"].get<std::int64_t>();
  // Only an upper bound is fixed for the first id, and the later ones are checked against it. If
  // it is -1000, the detach is -1001 and the second attach is -1002, so the count goes on across
  // connections.
  EXPECT_LE(first, -1000);
  EXPECT_EQ(peer.received()[0], fmt::format(R"({{"id":{},"method":"Target.attachToTarget",)"
                                            R"("params":{{"targetId":"T1","flatten":true}}}})",
                                            first));
  EXPECT_EQ(commands[1]["sessionId"], "S1");
  EXPECT_LE(commands[1]["id"].get<std::int64_t>(), -(std::int64_t(1) << 30)) << "the frontend's id, renumbered";
  EXPECT_EQ(peer.received()[2], "not json") << "passed byte for byte";
  EXPECT_EQ(peer.received()[3],
            fmt::format(R"({{"id":{},"method":"Target.detachFromTarget","params":{{"sessionId":"S1"}}}})", first - 1));
  EXPECT_EQ(commands[4]["id"], first - 2);
  EXPECT_EQ(commands[4]["method"], "Target.attachToTarget");
}

TEST_F(InspectServerTest, AttachErrorEndsTheConnectionWithoutDetach) {
  refuse_attach = true;
  const std::string path = ws_path();
  ::testing::internal::CaptureStderr();
  // The upgrade itself succeeds even though the attach is refused. The failure reaches the
  // frontend only as the end of the connection.
  Frontend frontend(server->port(), path);
  EXPECT_EQ(frontend.read(), std::nullopt);
  // Capturing stops right after the read returns, so the proxy has to log the error before it ends
  // the connection.
  const std::string logged = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(logged, "[inspect] connection error: Failed to create DevTools session: attachToTarget failed\n");
  EXPECT_EQ(peer.received().size(), 1u) << "no detach";
  EXPECT_FALSE(sessions->owns_attach("T1", "S1"));
}

TEST_F(InspectServerTest, RefusedUpgradesAttachNothing) {
  const std::string path = ws_path();
  const auto port = server->port();
  // The origin argument is a whole header line with its line break, or empty to leave the header
  // out.
  const auto upgrade = [](std::string_view target, std::string_view host, std::string_view origin) {
    return fmt::format("GET {} HTTP/1.1\r\nHost: {}\r\n{}Upgrade: websocket\r\nConnection: Upgrade\r\n"
                       "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n",
                       target, host, origin);
  };
  const std::string own_host = fmt::format("127.0.0.1:{}", port);
  struct Case {
    std::string request;
    std::string logged;
  };
  // Each row spoils one part of the request: the origin, then the path by one extra character,
  // then the host. The log must name exactly that part.
  const Case cases[] = {
      {upgrade(path, own_host, "Origin: http://evil.example\r\n"),
       "[inspect] connection error: Request refused: Origin not allowed\n"},
      {upgrade(path + "0", own_host, ""), "[inspect] connection error: Request refused: Unknown WebSocket path\n"},
      {upgrade(path, fmt::format("evil.example:{}", port), "Origin: http://127.0.0.1:9222\r\n"),
       "[inspect] connection error: Request refused: Host not allowed\n"},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStderr();
    const std::string answer = http_exchange(port, c.request);
    // The client gets the same answer for all three causes, and the reason goes only to the log.
    EXPECT_EQ(answer, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n") << c.request;
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.logged);
  }
  ::testing::internal::CaptureStderr();
  (void)http_exchange(port, fmt::format("GET {} HTTP/1.1\r\nHost: {}\r\n\r\n", path, own_host));
  // Here the path and host are right but the upgrade headers are missing, so the request gets past
  // those checks and fails in the handshake. Only the start of the message is compared.
  EXPECT_TRUE(::testing::internal::GetCapturedStderr().starts_with(
      "[inspect] connection error: WebSocket handshake failed: "));
  EXPECT_TRUE(peer.received().empty()) << "no attach was sent";
}

TEST_F(InspectServerTest, StoppedProxyRefusesWhileARelayGoesOn) {
  const std::string path = ws_path();
  Frontend frontend(server->port(), path);
  ASSERT_TRUE(peer.wait_received(1));
  // The port has to be read before the server is moved into shutdown.
  const auto port = server->port();
  runtime::block_on(rt, InspectServer::shutdown(std::move(*server)));
  server.reset();
  asio::io_context io;
  tcp::socket probe(io);
  boost::system::error_code refused;
  probe.connect({asio::ip::make_address("127.0.0.1"), port}, refused);
  EXPECT_EQ(refused, asio::error::connection_refused);

  // Shutdown closed the listener but not the relay already running. The reply shows that ids and
  // session are still rewritten in both directions.
  frontend.send(R"({"id":7,"method":"Runtime.evaluate"})");
  EXPECT_EQ(frontend.read(), R"({"id":7,"result":{"v":2}})");
}

TEST_F(InspectServerTest, RawSideOutlivesTheClientAndFailsOnceTheReaderStopped) {
  auto handle = client->inspect_proxy_handle();
  auto raw = handle.subscribe_raw();
  peer.drop();
  // Waits up to 200 times 10 ms, about 2 s, for the client to notice the drop. The client is
  // passed as a parameter so that the coroutine holds its own copy.
  ASSERT_TRUE(cdp::test::run(rt, [](std::shared_ptr<cdp::CdpClient> c) -> asio::awaitable<bool> {
    for (int i = 0; i < 200 && c->is_open(); ++i) co_await cdp::test::sleep_for(std::chrono::milliseconds(10));
    co_return !c->is_open();
  }(client)));
  EXPECT_EQ(run(rt, handle.send_raw("{}")).error(), "CDP connection closed");
  client.reset();
  // The server goes as well, so the local handle is what still keeps the raw channel open when it
  // is read below.
  runtime::block_on(rt, InspectServer::shutdown(std::move(*server)));
  server.reset();
  auto pending = raw.try_receive();
  ASSERT_FALSE(pending);
  EXPECT_TRUE(pending.error().empty()) << "never closed while a handle lives";
}

}  // namespace
}  // namespace corvane::inspect_server
