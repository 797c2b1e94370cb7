/*
 * Decides what a connection may have and writes the proxy's own HTTP answers. These are pure text
 * functions without shared state: the route comes from the peeked bytes, and the Host, Origin and
 * path checks run before a redirect or an upgrade is granted.
 */
#include "cli/src/native/inspect_server/requests.hpp"

#include <utility>

#include <fmt/format.h>

#include "cli/src/native/stream/stream_server.hpp"
#include "cli/src/util/text.hpp"

namespace corvane::inspect_server {

Route route_of(std::string_view peeked) {
  if (peeked.starts_with("GET /ws")) return Route::websocket;
  // The space after the slash limits this to the bare root, so "GET /favicon.ico" is not found.
  if (peeked.starts_with("GET / ")) return Route::redirect;
  return Route::not_found;
}

std::string frontend_location(std::string_view host_port, std::uint16_t port, std::string_view token) {
  return fmt::format("http://{}/devtools/devtools_app.html?ws=127.0.0.1:{}/ws/{}", host_port, port, token);
}

std::string redirect_answer(std::string_view location) {
  const std::string body =
      fmt::format("<html><body>Redirecting to <a href=\"{0}\">{0}</a></body></html>", location);
  return fmt::format(
      "HTTP/1.1 302 Found\r\nLocation: {}\r\nContent-Type: text/html\r\nContent-Length: {}\r\n"
      "Connection: close\r\n\r\n{}",
      location, body.size(), body);
}

bool head_has_loopback_host(std::string_view head) {
  int hosts = 0;
  bool loopback = false;
  bool request_line = true;
  while (!head.empty()) {
    const auto end = head.find('\n');
    std::string_view line = head.substr(0, end);
    head = end == std::string_view::npos ? std::string_view() : head.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // The request line is skipped, as a colon in its target could make it look like a header.
    if (std::exchange(request_line, false)) continue;
    if (line.empty()) break;  // the end of the head
    const auto colon = line.find(':');
    if (colon == std::string_view::npos || !util::ascii_iequals(line.substr(0, colon), "host")) continue;
    ++hosts;
    // Splitting at the first colon keeps the port: "Host: localhost:4000" gives "localhost:4000".
    loopback = stream::is_loopback_host(util::trim(line.substr(colon + 1)));
  }
  // A repeated Host is refused even if both values name the loopback.
  return hosts == 1 && loopback;
}

// Checks Host, Origin and path in that order and returns the first reason that applies. The path
// must match in full, so a query after the token is refused.
std::optional<std::string> websocket_refusal(std::string_view target, std::optional<std::string_view> host,
                                             std::optional<std::string_view> origin, std::string_view host_port,
                                             std::string_view token) {
  if (!host || !stream::is_loopback_host(*host)) return "Host not allowed";
  if (origin && *origin != fmt::format("http://{}", host_port)) return "Origin not allowed";
  if (target != fmt::format("/ws/{}", token)) return "Unknown WebSocket path";
  return std::nullopt;
}

}  // namespace corvane::inspect_server
