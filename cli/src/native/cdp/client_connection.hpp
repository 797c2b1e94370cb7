#pragma once
// The WebSocket link under a CdpClient: one ws:// or wss:// connection whose
// operations may be awaited from any executor; they run on the link's strand.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "cli/src/util/result.hpp"

namespace corvane::cdp {

// Extra opening-handshake headers, name and value, in the caller's order.
using HandshakeHeaders = std::vector<std::pair<std::string, std::string>>;

// How the reading of a stream of frames ended.
struct ClientFrame {
  enum class Kind { end, error, close };
  Kind kind = Kind::end;
  // For `error` the layer's description; for `close` "code={}, reason={}" or
  // "no frame".
  std::string text;
};

class ClientConnection {
 public:
  virtual ~ClientConnection() = default;

  // One text message, written at once. One writer at a time.
  virtual boost::asio::awaitable<Result<void>> write_text(std::string text) = 0;
  // Reads frames in one loop on the link's strand until the stream ends, and
  // hands each text frame to `on_text` there, in arrival order (binary frames
  // holding valid UTF-8 count as text, other binary frames are skipped); the
  // view is valid only during the call. Returns how the stream ended. One
  // reader at a time.
  virtual boost::asio::awaitable<ClientFrame> read_each(std::function<void(std::string_view)> on_text) = 0;
  // A ping with an empty payload.
  virtual boost::asio::awaitable<Result<void>> ping() = 0;
  // The closing handshake from this side.
  virtual boost::asio::awaitable<Result<void>> close() = 0;
  // The connected TCP socket's descriptor (not owned).
  virtual int native_socket() = 0;
};

// Inserts "/" before the query of a URL whose authority is followed directly
// by "?", so "ws://h:1?a=1" becomes "ws://h:1/?a=1"; anything else unchanged.
std::string normalize_websocket_root_path(std::string_view url);

// True when the pair may go into a handshake request: an HTTP token as the
// name, and no control byte but tab in the value.
bool valid_handshake_header(std::string_view name, std::string_view value);

// Opens the link: TCP (keepalive on), TLS for wss:// (peer chain and host
// name verified, SNI set), then the WebSocket handshake with `headers`.
// Fails with "Invalid WebSocket URL: {}" or "CDP WebSocket connect failed: {}".
boost::asio::awaitable<Result<std::unique_ptr<ClientConnection>>> open_client_connection(
    boost::asio::any_io_executor executor, std::string url, HandshakeHeaders headers);

}  // namespace corvane::cdp
