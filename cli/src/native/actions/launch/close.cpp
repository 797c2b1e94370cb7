#include "cli/src/native/actions/launch/close.hpp"

#include <chrono>

#include "cli/src/native/actions/restore_config.hpp"

namespace corvane::actions {

boost::asio::awaitable<void> close_current_browser(DaemonState& state) {
  if (auto browser = std::exchange(state.browser, std::nullopt))
    co_await browser->close_with_timeout(std::chrono::seconds(5));
  state.active_provider_session.reset();
  state.browser_events.reset();
  state.launch_hash.reset();
  state.webmcp_enabled = false;
  state.network_controls_installed = false;
  state.iframe_sessions.clear();
  state.active_iframe_sessions.clear();
  state.screencasting = false;
  state.mouse_x = 0;
  state.mouse_y = 0;
  state.mouse_buttons = 0;
  if (state.stream_server) (void)co_await state.stream_server->bind_cdp_session_and_broadcast_tabs(std::nullopt, Json::array());
}

boost::asio::awaitable<Result<Json>> handle_close(DaemonState& state) {
  auto saved = co_await auto_save_restore_state(state);
  co_await close_current_browser(state);
  state.webdriver_mode = false;
  if (auto task = std::exchange(state.fetch_task, std::nullopt)) task->cancel();
  {
    auto lock = co_await state.origin_headers->lock.write();
    state.origin_headers->value.clear();
  }
  state.ref_map.invalidate_all_documents();
  Json data = {{"closed", true}, {"restoreStatus", state.restore_status}, {"saveStatus", state.save_status}};
  if (!saved) data["saveError"] = saved.error();
  else if (*saved) data["statePath"] = **saved;
  co_return data;
}

}  // namespace corvane::actions
