/*
 * Starts and stops the browser's screencast on the active page session. Each handler checks the
 * browser, the session and the screencast flag, sends the protocol command, and changes the flag
 * once that command has succeeded. A stream server, if there is one, is told last, so a refused
 * command leaves both the flag and the server as they were.
 */
#include "cli/src/native/actions/stream/screencast_commands.hpp"

#include <cstdint>

namespace corvane::actions {

using boost::asio::awaitable;

namespace {

// A JSON integer within 64 bits, as its low 32 bits.
std::optional<std::int32_t> integer_key(const Json& command, std::string_view key) {
  const Json* value = json::member(command, key);
  // A float such as 80.0 is not an integer here, so the caller's default applies.
  if (!value || !value->is_number_integer()) return std::nullopt;
  if (value->is_number_unsigned()) {
    const auto number = value->get<std::uint64_t>();
    // Larger values count as absent and are not cut down.
    if (number > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(number));
  }
  // The cast through unsigned keeps the low 32 bits: 4294967297 becomes 1 and -1 stays -1.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(value->get<std::int64_t>()));
}

}  // namespace

Json screencast_params(const Json& command, std::uint32_t quality, std::uint32_t width, std::uint32_t height) {
  // Any text is passed on unchecked, so an unknown format is left for the browser to judge.
  const std::string* format = json::text_member(command, "format");
  return Json{{"everyNthFrame", 1},
              {"format", format ? *format : "jpeg"},
              {"quality", integer_key(command, "quality").value_or(static_cast<std::int32_t>(quality))},
              {"maxWidth", integer_key(command, "maxWidth").value_or(static_cast<std::int32_t>(width))},
              {"maxHeight", integer_key(command, "maxHeight").value_or(static_cast<std::int32_t>(height))}};
}

awaitable<Result<Json>> handle_screencast_start(DaemonState& state, const Json& command) {
  if (!state.browser) co_return fail("Browser not launched");
  auto session = state.browser->active_session_id();
  if (!session) co_return fail(std::move(session.error()));
  if (state.screencasting) co_return fail("Screencast already active");
  const stream::ScreencastConfig config = stream::ScreencastConfig::from_env();
  std::shared_ptr<stream::StreamServer> server = state.stream_server;
  std::uint32_t width = stream::kDefaultViewportWidth;
  std::uint32_t height = stream::kDefaultViewportHeight;
  // The server's viewport replaces the defaults, and `maxWidth` or `maxHeight` in the command can
  // still override each side separately.
  if (server) std::tie(width, height) = co_await server->viewport();
  Json params = screencast_params(command, config.quality, width, height);
  // Read back before `params` is moved into the command, so the status names the size asked for: a
  // `maxWidth` of 640 with a 1280 by 720 viewport is announced as 640 by 720.
  const auto sent_width = static_cast<std::uint32_t>(params["maxWidth"].get<std::int32_t>());
  const auto sent_height = static_cast<std::uint32_t>(params["maxHeight"].get<std::int32_t>());
  // This copy of the pointer keeps the client alive across the await.
  std::shared_ptr<cdp::CdpClient> client = state.browser->client;
  auto sending = client->send_command("Page.startScreencast", std::move(params), std::move(*session));
  if (auto sent = co_await std::move(sending); !sent) co_return fail(std::move(sent.error()));
  // Set only after success, so a failed start can simply be tried again.
  state.screencasting = true;
  if (server) {
    co_await server->set_screencasting(true);
    // The second argument follows the screencast: true here, false when it stops.
    auto showing = server->broadcast_status(true, true, sent_width, sent_height, state.engine);
    co_await std::move(showing);
  }
  co_return Json{{"started", true}};
}

awaitable<Result<Json>> handle_screencast_stop(DaemonState& state) {
  if (!state.browser) co_return fail("Browser not launched");
  auto session = state.browser->active_session_id();
  if (!session) co_return fail(std::move(session.error()));
  if (!state.screencasting) co_return fail("No screencast active");
  std::shared_ptr<cdp::CdpClient> client = state.browser->client;
  auto sending = client->send_command("Page.stopScreencast", std::nullopt, std::move(*session));
  if (auto sent = co_await std::move(sending); !sent) co_return fail(std::move(sent.error()));
  state.screencasting = false;
  if (std::shared_ptr<stream::StreamServer> server = state.stream_server) {
    co_await server->set_screencasting(false);
    // A stop command carries no size, so the status goes back to the server's own viewport.
    const auto [width, height] = co_await server->viewport();
    auto showing = server->broadcast_status(true, false, width, height, state.engine);
    co_await std::move(showing);
  }
  co_return Json{{"stopped", true}};
}

}  // namespace corvane::actions
