#pragma once
// The dashboard port's connections: the accept loop, which serves a bounded
// number at once, and per connection the router, which reads the request
// head (up to its blank line, within 16 KiB and 10 seconds), refuses a Host
// that is not this machine's loopback and a repeated Host or Origin, and
// hands an upgrade to the WebSocket client handler and anything else to the
// HTTP API.

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "cli/src/native/stream/stream_server.hpp"
#include "cli/src/native/stream/websocket.hpp"

namespace corvane::stream {

// Accepts until the shutdown signal turns true or its sender is gone (a
// failed accept pauses briefly and accepts again); then aborts every
// connection task, waits for them and closes the listener.
boost::asio::awaitable<void> accept_loop(boost::asio::ip::tcp::acceptor listener, StreamParts parts,
                                         std::string session);

// Routes one accepted connection and serves it to its end.
boost::asio::awaitable<void> handle_connection(boost::asio::ip::tcp::socket socket, StreamParts parts,
                                               std::string session);

// The request head as the router read it.
struct RequestHead {
  enum class Status {
    complete,   // up to the blank line, or all the peer sent before closing
    too_large,  // no blank line within kMaxRequestHead bytes
    silent,     // nothing usable within the time limit, or the read failed
  };
  Status status = Status::silent;
  std::string bytes;  // what was read: the head, maybe the start of the body
};
boost::asio::awaitable<RequestHead> read_request_head(boost::asio::ip::tcp::socket& socket);

// A line "Upgrade: websocket" (names and values trimmed, ASCII case
// ignored) anywhere in the text.
bool is_websocket_upgrade(std::string_view text);

// `maxFps` and `pacing` from the request target's query string, defaults
// for the rest.
ClientConfig config_from_upgrade(std::string_view text);

}  // namespace corvane::stream
