#pragma once
// From a host and port where a browser offers DevTools to the WebSocket URL of
// its browser target: the version endpoint, then the target list, then a
// direct WebSocket probe, each under its own time limit.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "cli/src/util/http.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::cdp {

// The WebSocket URL (dialled host and port in place of the browser's, `query`
// appended as form pairs), or one message quoting all three failures.
boost::asio::awaitable<Result<std::string>> discover_cdp_url_with_timeout(
    std::string host, std::uint16_t port, std::optional<std::string> query, std::chrono::milliseconds limit);

// Opens the probe URL and waits for the reply to Browser.getVersion; the whole
// probe, closing handshake included, stays within `limit`.
boost::asio::awaitable<Result<void>> discover_cdp_ws(std::string probe_url, std::chrono::milliseconds limit);

// One GET within `limit`: the body of any status, as UTF-8 with invalid
// sequences replaced.
boost::asio::awaitable<http::Outcome<std::string>> http_get_string(std::string url, std::chrono::milliseconds limit);

}  // namespace corvane::cdp
