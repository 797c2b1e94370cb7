#pragma once
// The proxy's plain HTTP side: how a connection is routed from its first
// bytes, the answers it writes itself, and the checks that keep other
// origins and other machines' names out.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::inspect_server {

enum class Route { websocket, redirect, not_found };

// From the bytes one peek returned (at most 32): "GET /ws" upgrades,
// "GET / " redirects, anything else is not found.
Route route_of(std::string_view peeked);

// The browser's own frontend page, told to connect to this proxy's socket:
// "http://{host_port}/devtools/devtools_app.html?ws=127.0.0.1:{port}/ws/{token}".
std::string frontend_location(std::string_view host_port, std::uint16_t port, std::string_view token);
// The whole 302 answer to that location, with its HTML body.
std::string redirect_answer(std::string_view location);

// The 64-byte 404 answer, and the 403 that refused requests get.
inline constexpr std::string_view kNotFoundAnswer =
    "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
inline constexpr std::string_view kForbiddenAnswer =
    "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// Whether a request head (request line and header lines) carries exactly
// one Host header, naming the loopback.
bool head_has_loopback_host(std::string_view head);

// Why a WebSocket request may not attach: a Host other than the loopback,
// an Origin other than the frontend's own ("http://{host_port}"), a path
// other than "/ws/{token}". Nothing when it may.
std::optional<std::string> websocket_refusal(std::string_view target, std::optional<std::string_view> host,
                                             std::optional<std::string_view> origin, std::string_view host_port,
                                             std::string_view token);

}  // namespace corvane::inspect_server
