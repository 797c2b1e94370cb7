/*
 * Replaces the inspect proxy held in the daemon state. The old server is taken out and shut down
 * before a new one is started for the active tab, and the new one is stored only once it has
 * started. A failure after the shutdown therefore leaves the state without a proxy.
 */
#include "cli/src/native/actions/inspect/inspect_command.hpp"

#include <utility>

#include "cli/src/native/inspect_server/open_url.hpp"
#include "cli/src/runtime/runtime.hpp"

namespace corvane::actions {

using boost::asio::awaitable;
using inspect_server::InspectServer;

awaitable<void> stop_inspect_proxy(DaemonState& state) {
  // Emptying the slot before the wait means that a second call running meanwhile finds nothing to
  // stop.
  auto running = std::exchange(state.inspect_proxy, std::nullopt);
  if (!running) co_return;
  auto stopping = InspectServer::shutdown(std::move(*running));
  co_await std::move(stopping);
}

awaitable<Result<Json>> handle_inspect(DaemonState& state) {
  if (!state.browser) co_return fail("Browser not launched");
  auto stopping = stop_inspect_proxy(state);
  co_await std::move(stopping);
  auto target = state.browser->active_target_id();
  if (!target) co_return fail(std::move(target.error()));
  auto executor = state.runtime->executor();
  auto server = InspectServer::start(executor, {std::move(*target), state.browser->chrome_host_port()},
                                     state.browser->client->inspect_proxy_handle(), state.inspect_sessions);
  if (!server) co_return fail(std::move(server.error()));
  std::string url = server->url();
  inspect_server::open_url_in_browser(executor, url);
  state.inspect_proxy = std::move(*server);
  co_return Json{{"opened", true}, {"url", std::move(url)}};
}

}  // namespace corvane::actions
