#pragma once
// Connecting to a running browser: from an endpoint as the user wrote it to
// the browser's DevTools WebSocket URL.

#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "cli/src/util/result.hpp"

namespace corvane::browser {

// A ws:// or wss:// URL as given; an http:// or https:// URL (a bare root is
// dialled directly, anything else through discovery, default port 9222); or a
// port number on 127.0.0.1.
boost::asio::awaitable<Result<std::string>> resolve_cdp_url(std::string endpoint);

// The endpoint as messages may show it: without user info, query and fragment,
// which can hold tokens.
std::string redact_endpoint(std::string_view endpoint);
// `message` with every occurrence of `endpoint` shown redacted.
std::string redact_endpoint_in(std::string message, std::string_view endpoint);

}  // namespace corvane::browser
