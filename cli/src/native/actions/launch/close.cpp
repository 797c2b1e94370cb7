#include "cli/src/native/actions/launch/close.hpp"

#include "cli/src/native/actions/launch/remote_browsers.hpp"
#include "cli/src/native/actions/restore_config.hpp"

namespace corvane::actions {

using boost::asio::awaitable;

awaitable<void> close_active_provider_session(DaemonState& state) {
  auto active = std::exchange(state.active_provider_session, std::nullopt);
  if (!active) co_return;
  auto release = close_provider_session_with_plugins(ProviderSession{active->provider, active->session_id},
                                                     std::move(active->plugins));
  co_await std::move(release);
}

awaitable<Result<void>> close_current_browser(DaemonState& state) {
  if (auto browser = std::exchange(state.browser, std::nullopt)) {
    state.browser_events.reset();
    co_await browser->close_with_timeout(std::nullopt);
  }
  co_await close_active_provider_session(state);
  state.launch_hash.reset();
  state.webmcp_enabled = false;
  state.network_controls_installed = false;
  state.iframe_sessions.clear();
  state.active_iframe_sessions.clear();
  state.screencasting = false;
  state.mouse_x = 0;
  state.mouse_y = 0;
  state.mouse_buttons = 0;
  co_await state.update_stream_client();
  co_return Result<void>{};
}

awaitable<Result<void>> close_all_browser_backends(DaemonState& state) {
  auto closed = co_await close_current_browser(state);
  state.webdriver_mode = false;
  co_return closed;
}

awaitable<Result<Json>> handle_close(DaemonState& state) {
  auto saved = co_await auto_save_restore_state(state);
  if (auto closed = co_await close_all_browser_backends(state); !closed) co_return fail(std::move(closed.error()));
  if (auto task = std::exchange(state.fetch_task, std::nullopt)) task->cancel();
  {
    auto lock = co_await state.origin_headers->lock.write();
    state.origin_headers->value.clear();
  }
  state.session_setup = SessionSetup{};
  state.ref_map.invalidate_all_documents();
  Json data = {{"closed", true}, {"restoreStatus", state.restore_status}, {"saveStatus", state.save_status}};
  if (!saved) data["saveError"] = saved.error();
  else if (*saved) data["statePath"] = **saved;
  co_return data;
}

}  // namespace corvane::actions
