/*
 * Switches one session's dashboard stream on and off and reports its state. A non-null
 * `stream_server` in the DaemonState is what counts as streaming being on, so enabling stores the
 * server only once it has started and been announced, and disabling takes it out before waiting
 * for its shutdown. A successful enable ends with the same report that the status command gives.
 */
#include "cli/src/native/actions/stream/stream_commands.hpp"

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "cli/src/native/actions/launch/side_files.hpp"
#include "cli/src/runtime/runtime.hpp"

namespace corvane::actions {

namespace asio = boost::asio;
using asio::awaitable;

namespace {

constexpr std::uint64_t kLargestPort = 65535;

// The port asked for: 0 unless `port` is a non-negative integer.
Result<std::uint16_t> requested_port(const Json& command) {
  const Json* value = json::member(command, "port");
  if (!value) return 0;
  const auto port = non_negative_integer(*value);
  if (!port) return 0;
  // Checked before the cast, which would wrap: 65536 would become 0 and quietly ask for any free
  // port.
  if (*port > kLargestPort) return fail(fmt::format("Invalid stream port '{}': expected 0-65535", *port));
  return static_cast<std::uint16_t>(*port);
}

}  // namespace

awaitable<Json> current_stream_status(DaemonState& state) {
  bool connected = false;
  if (state.browser) connected = co_await state.browser->is_connection_alive();
  bool server_screencasting = false;
  if (state.stream_server) server_screencasting = co_await state.stream_server->is_screencasting();
  // A screencast counts only while the browser answers: with the connection gone the report says
  // false even if either flag is still set.
  co_return Json{{"connected", connected},
                 {"enabled", state.stream_server != nullptr},
                 {"port", state.stream_server ? Json(state.stream_server->port()) : Json(nullptr)},
                 {"screencasting", connected && (state.screencasting || server_screencasting)}};
}

awaitable<Result<Json>> handle_stream_enable(DaemonState& state, const Json& command) {
  if (state.stream_server) co_return fail("Streaming is already enabled for this session");
  auto port = requested_port(command);
  if (!port) co_return fail(std::move(port.error()));
  asio::any_io_executor executor;
  if (state.runtime) executor = state.runtime->executor();
  else executor = co_await asio::this_coro::executor;
  auto started = stream::StreamServer::start_without_client(executor, *port, state.idle_activity, state.session);
  if (!started) co_return fail(std::move(started.error()));
  std::shared_ptr<stream::StreamServer> server = std::move(*started);

  // Discovery lists a stream only beside a pid file naming a live process;
  // a session whose owner wrote none gets the engine's own.
  if (auto announced = server->announce(); !announced) {
    // The server runs but `state` does not hold it yet, so it must be stopped here; `state` stays
    // as it was and a later enable can try again.
    co_await server->shutdown();
    co_return fail(std::move(announced.error()));
  }

  state.stream_client = server->parts().client;
  state.stream_server = server;
  state.request_tracking = true;
  state.watch_traffic();
  co_await state.refresh_active_iframe_sessions();
  // Passes on a screencast that was already running before this server existed.
  if (state.screencasting) co_await server->set_screencasting(true);
  co_await state.update_stream_client();
  co_return co_await current_stream_status(state);
}

awaitable<Result<Json>> handle_stream_status(DaemonState& state) { co_return co_await current_stream_status(state); }

awaitable<Result<Json>> handle_stream_disable(DaemonState& state) {
  if (!state.stream_server) co_return fail("Streaming is not enabled for this session");
  // Moving the pointer out leaves `state` without a server at once, so a status request that runs
  // during the shutdown already reports streaming as off.
  std::shared_ptr<stream::StreamServer> server = std::move(state.stream_server);
  co_await server->shutdown();
  state.stream_server.reset();
  state.stream_client.reset();
  if (auto removed = server->withdraw(); !removed) co_return fail(std::move(removed.error()));
  remove_engine_file(state.session);
  remove_provider_file(state.session);
  co_return Json{{"disabled", true}};
}

}  // namespace corvane::actions
