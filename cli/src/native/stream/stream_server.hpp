#pragma once
// The dashboard stream server as the command path sees it: what it tells the
// connected dashboard clients about commands, results and tabs.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "cli/src/util/json.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::stream {

using Json = json::Json;

class StreamServer {
 public:
  virtual ~StreamServer() = default;

  // {"type": "command", action, id, params, timestamp} to every client.
  virtual void broadcast_command(std::string_view action, std::string_view id, const Json& params) = 0;
  // {"type": "result", id, action, success, data, duration_ms, timestamp}.
  virtual void broadcast_result(std::string_view id, std::string_view action, bool success, const Json& data,
                                std::uint64_t duration_ms) = 0;
  // Binds the page session used for the screencast and remote input, keeps
  // the tab list and sends {"type": "tabs", tabs, timestamp}.
  virtual boost::asio::awaitable<Result<void>> bind_cdp_session_and_broadcast_tabs(
      std::optional<std::string> session_id, Json tabs) = 0;
};

}  // namespace corvane::stream
