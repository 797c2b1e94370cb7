// DaemonState::update_stream_client: the stream server's client slot takes
// the current browser's protocol client, and dashboard clients learn the
// active page session, the tabs and the status line.

#include "cli/src/native/actions/state.hpp"

namespace corvane::actions {

using boost::asio::awaitable;

awaitable<void> DaemonState::update_stream_client() {
  if (stream_client) {
    auto locking = stream_client->lock.write();
    auto guard = co_await std::move(locking);
    stream_client->value = browser ? browser->client : nullptr;
  }
  if (!stream_server) co_return;
  // Held across the awaits below: the member may be replaced meanwhile.
  std::shared_ptr<stream::StreamServer> server = stream_server;
  std::optional<std::string> active;
  if (browser)
    if (auto session = browser->active_session_id()) active = std::move(*session);
  const bool connected = browser.has_value();
  const bool screencasting = co_await server->is_screencasting();
  const auto [width, height] = co_await server->viewport();
  Json tabs = browser ? browser->tab_list() : Json::array();
  auto binding = server->bind_cdp_session_and_broadcast_tabs(std::move(active), std::move(tabs));
  co_await std::move(binding);
  auto showing = server->broadcast_status(connected, screencasting, width, height, engine);
  co_await std::move(showing);
}

}  // namespace corvane::actions
