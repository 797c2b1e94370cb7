#pragma once
// A scripted DevTools peer for tests: a WebSocket server on a loopback
// address and a free port, with its own thread. Each command frame it reads
// goes to a handler that returns the frames to answer with (none: never
// answer); the test can also push any frame, close or drop the connection,
// stop reading, and inspect what arrived. With a TLS identity it serves wss.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/fixture_server.hpp"

namespace corvane::testing {

namespace detail {
struct FakePeerState;
}

class FakeCdpPeer {
 public:
  // Called on the peer's thread with each text frame read (parsed; null when
  // it is not JSON) and the frame's text; returns the frames to send back.
  using Handler = std::function<std::vector<std::string>(const nlohmann::json& command, const std::string& text)>;

  struct Options {
    std::string address = "127.0.0.1";  // or "::1"
    std::optional<TlsIdentity> tls{};    // serve wss:// with this identity
  };

  // Answers every command with an empty result until `on_command` says otherwise.
  FakeCdpPeer();
  explicit FakeCdpPeer(Options options);
  ~FakeCdpPeer();
  FakeCdpPeer(const FakeCdpPeer&) = delete;
  FakeCdpPeer& operator=(const FakeCdpPeer&) = delete;

  // "ws://127.0.0.1:PORT/devtools/browser/fake" (wss and brackets as fit).
  std::string ws_url() const;
  std::uint16_t port() const;

  void on_command(Handler handler);

  // Frames helpers: {"id":ID,"result":RESULT} and {"method":M,"params":P[,"sessionId":S]}.
  static std::string reply(std::uint64_t id, const nlohmann::json& result = nlohmann::json::object());
  static std::string error_reply(std::uint64_t id, std::string_view message);
  static std::string event(std::string_view method, const nlohmann::json& params = nlohmann::json::object(),
                           std::optional<std::string> session_id = std::nullopt);

  // On the latest connection, queued behind frames already queued.
  void send_text(std::string frame);
  void send_binary(std::string bytes);
  // The same text frame `count` times in a row.
  void send_repeated(std::string frame, std::size_t count);
  // A text frame's header and its payload but for the last byte, written
  // straight to the socket (no TLS); then the connection is closed.
  void send_cut(std::string frame);
  void send_close(std::uint16_t code, std::string reason);
  // Closes the TCP connection without a close frame.
  void drop();
  // Stops reading (so pings, commands and a closing handshake are never answered).
  void stall();

  // Waits (bounded) until a client has completed its handshake / until `count`
  // text frames have been read in total. False on time-out.
  bool wait_connected(std::chrono::milliseconds limit = std::chrono::seconds(5));
  bool wait_received(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5));
  // Waits until the latest connection has ended (peer side sees EOF or error).
  bool wait_disconnected(std::chrono::milliseconds limit = std::chrono::seconds(5));

  std::vector<std::string> received() const;
  std::size_t pings() const;
  // When each ping was read, in order.
  std::vector<std::chrono::steady_clock::time_point> ping_times() const;
  std::size_t connections() const;
  // The handshake request of the latest connection.
  std::string handshake_target() const;
  std::vector<std::pair<std::string, std::string>> handshake_headers() const;

 private:
  std::unique_ptr<detail::FakePeerState> impl_;
};

}  // namespace corvane::testing
