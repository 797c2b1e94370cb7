#pragma once
// The dashboard port's HTTP API: one request per connection, answered by the
// program's own writer (status line, headers in a fixed order with
// "Connection: close" and the CORS lines, a blank line, the body), then the
// connection is closed. Routes: preflights, the command relay to the
// session's control socket, the session list, tabs, status, the gateway's
// model list, the chat endpoint's two routes, and not-found for the rest.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "cli/src/native/stream/http_head.hpp"
#include "cli/src/native/stream/stream_server.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::stream {

// What the API reads of the stream server.
struct HttpContext {
  SharedLocked<Json> tabs;
  SharedLocked<std::string> engine;
  std::string session;
};

// One request as the router received it.
struct HttpRequest {
  boost::asio::ip::tcp::socket& socket;
  std::string_view received;  // the raw bytes read so far: the whole head, maybe the start of the body
  std::string head_text;      // `received` as text, ill-formed UTF-8 replaced by U+FFFD
  RequestLine line;
  std::optional<std::string> origin;  // parse_origin(received)
  std::uint16_t port = 0;             // the port the request came in on
};

// Serves the request whose first bytes are `received` (the router has read
// them from `socket`), then closes the connection.
boost::asio::awaitable<void> handle_http_request(boost::asio::ip::tcp::socket socket, std::string received,
                                                 HttpContext context);

// Answers {"error":M,"success":false} without CORS lines, then closes the
// connection: the router's refusals before any route is looked at.
boost::asio::awaitable<void> refuse_request(boost::asio::ip::tcp::socket socket, std::string_view status,
                                            std::string message);

// The length the head declares for the body; none without a head end or a
// usable length, or above 10 MiB.
std::optional<std::size_t> declared_body_length(std::string_view received);
// The body by the request's Content-Length: the bytes after the head, the
// rest read from the socket within 10 seconds (a peer that stops sending
// leaves it short). None without a declared length or when it is not UTF-8.
boost::asio::awaitable<std::optional<std::string>> read_full_body(HttpRequest& request);

// One read of some bytes, unless `timer` expires first (then none).
struct ReadSome {
  boost::system::error_code error;
  std::size_t read = 0;
};
boost::asio::awaitable<std::optional<ReadSome>> read_some_before(boost::asio::ip::tcp::socket& socket,
                                                                 boost::asio::mutable_buffer into,
                                                                 boost::asio::steady_timer& timer);

// The chat endpoint (stream/chat): POST /api/chat with its body (none when it
// could not be had) and any request for /api/chat/status.
enum class ChatRoute { chat, status };
boost::asio::awaitable<void> serve_chat_route(HttpRequest& request, const HttpContext& context, ChatRoute route,
                                              std::optional<std::string> body);

// ---- Responses ------------------------------------------------------------

// Three CORS lines naming the origin when the origin policy allows it for
// `port`, else "http://localhost".
std::string cors_headers_for_origin(const std::optional<std::string>& origin, std::uint16_t port);

// "HTTP/1.1 {status}", Content-Type, Content-Length, "Connection: close",
// the CORS lines, a blank line; then the body. Write failures are ignored.
boost::asio::awaitable<void> write_json_response(boost::asio::ip::tcp::socket& socket, std::string_view status,
                                                 std::string_view content_type, std::string_view cors,
                                                 std::string_view body);
// {"error":M,"success":false} without CORS lines.
boost::asio::awaitable<void> write_json_error_response_no_cors(boost::asio::ip::tcp::socket& socket,
                                                               std::string_view status, std::string_view message);
// Writes all of `bytes`; false when the peer is gone.
boost::asio::awaitable<bool> write_text(boost::asio::ip::tcp::socket& socket, std::string_view bytes);

// ---- Same-origin rule of the command relay --------------------------------

bool is_loopback_authority(std::string_view authority);
bool header_authority_matches_host(std::string_view head_text, std::string_view header);
bool is_same_origin_command_request(std::string_view head_text);
// The Origin echoed with "Vary: Origin" when it matches the Host, else nothing.
std::string command_cors_headers(std::string_view head_text);

// ---- Outside services -----------------------------------------------------

// Relays one command line to `<socket dir>/<session>.sock`: the reply line,
// trimmed, or "Invalid JSON: {}", "Failed to connect to daemon: {}",
// "Failed to send command: {}", "Failed to read response: {}".
boost::asio::awaitable<Result<std::string>> relay_command_to_daemon(std::string_view body, std::string_view session);

}  // namespace corvane::stream
