#pragma once
// Finding a local Chromium-family browser that runs with remote debugging:
// the DevToolsActivePort files of the user's browser data directories, then
// the loopback ports 9222 and 9229.

#include <chrono>
#include <cstdint>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "cli/src/util/result.hpp"

namespace corvane::browser {

// The DevTools WebSocket URL of a running browser.
boost::asio::awaitable<Result<std::string>> auto_connect_cdp();
// "ws://127.0.0.1:{port}{path}" when a browser answers there, else what HTTP
// discovery finds on the port.
boost::asio::awaitable<Result<std::string>> resolve_cdp_from_active_port(std::uint16_t port, std::string path);
// A DevTools browser answered "Browser.getVersion" at `url` within `limit`.
boost::asio::awaitable<bool> verify_ws_endpoint(std::string url, std::chrono::milliseconds limit);

}  // namespace corvane::browser
