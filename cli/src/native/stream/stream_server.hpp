#pragma once
// The dashboard stream server as the command path sees it: what it tells the
// connected dashboard clients about commands, results, tabs, console
// messages, page errors and status.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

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

  // A server without these shows no console, page errors or status.
  // {"type": "console", level, text, args, timestamp}.
  virtual void broadcast_console(std::string_view level, std::string_view text, const Json& args) {}
  // {"type": "page_error", text, line, column, timestamp}.
  virtual void broadcast_page_error(std::string_view text, std::optional<std::int64_t> line,
                                    std::optional<std::int64_t> column) {}
  // {"type": "status", connected, screencasting, viewportWidth, viewportHeight, engine, recording}.
  virtual void broadcast_status(bool connected, bool screencasting, std::uint32_t viewport_width,
                                std::uint32_t viewport_height, std::string_view engine) {}
  virtual bool is_screencasting() const { return false; }
  // The stored viewport: width, height.
  virtual std::pair<std::uint32_t, std::uint32_t> viewport() const { return {0, 0}; }
  // The page size the screencast and status follow; restarts the frame feed.
  virtual void set_viewport(std::uint32_t width, std::uint32_t height) {}
  // Whether a screen recording runs; sends the status to every client again.
  virtual void set_recording(bool recording) {}
};

}  // namespace corvane::stream
