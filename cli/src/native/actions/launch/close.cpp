#include "cli/src/native/actions/launch/close.hpp"

#include "cli/src/native/actions/inspect/inspect_command.hpp"
#include "cli/src/native/actions/launch/remote_browsers.hpp"
#include "cli/src/native/actions/launch/side_files.hpp"
#include "cli/src/native/actions/restore_config.hpp"
#include "cli/src/runtime/task.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>

namespace corvane::actions {

using boost::asio::awaitable;
using namespace boost::asio::experimental::awaitable_operators;

namespace {

awaitable<void> release_active_session(runtime::Runtime* rt, std::optional<ActiveProviderSession> active) {
  if (!rt || !active) co_return;
  auto release = close_provider_session_with_plugins(*rt, ProviderSession{active->provider, active->session_id},
                                                     std::move(active->plugins));
  co_await std::move(release);
}

awaitable<void> clear_origin_headers(SharedLocked<std::map<std::string, std::map<std::string, std::string>>> headers) {
  auto writing = headers->lock.write();
  auto lock = co_await std::move(writing);
  headers->value.clear();
}

// The browser and its remote session, once taken out of the session state.
awaitable<void> close_taken(runtime::Runtime* rt, std::optional<browser::BrowserManager> browser,
                            std::optional<ActiveProviderSession> provider) {
  if (browser) co_await browser->close_with_timeout(std::nullopt);
  browser.reset();
  auto release = release_active_session(rt, std::move(provider));
  co_await std::move(release);
}

// The WebDriver session and the driver processes this engine started, once
// taken out of the session state.
awaitable<void> end_webdriver_session(std::unique_ptr<webdriver::BrowserBackend> backend,
                                      std::optional<webdriver::AppiumManager> appium,
                                      std::optional<webdriver::SafariDriverProcess> safari) {
  if (backend) {
    auto ending = backend->close();
    co_await std::move(ending);
  }
  if (appium) {
    auto ending = appium->close();
    co_await std::move(ending);
  }
  if (safari) safari->kill();
}

}  // namespace

awaitable<void> release_provider_session(runtime::Runtime& runtime, std::optional<ProviderSession> session,
                                         plugins::PluginList plugins) {
  if (!session) co_return;
  auto release = close_provider_session_with_plugins(runtime, std::move(*session), std::move(plugins));
  co_await std::move(release);
}

awaitable<void> close_active_provider_session(DaemonState& state) {
  auto release = release_active_session(state.runtime, std::exchange(state.active_provider_session, std::nullopt));
  co_await std::move(release);
}

awaitable<Result<void>> close_current_browser(DaemonState& state) {
  // The session forgets the browser before the first wait, and the closing
  // runs on by itself when the command is cancelled meanwhile.
  auto browser = std::exchange(state.browser, std::nullopt);
  auto provider = std::exchange(state.active_provider_session, std::nullopt);
  state.browser_events.reset();
  state.dialog_events.reset();
  state.document_events.reset();
  state.parsing_pages.clear();
  state.navigating_pages.clear();
  state.traffic_events.reset();
  state.pending_dialog.reset();
  state.launch_hash.reset();
  state.webmcp_enabled = false;
  state.network_controls_installed = false;
  state.iframe_sessions.clear();
  state.active_iframe_sessions.clear();
  state.webmcp.clear_all();
  state.screencasting = false;
  state.pointer = {};
  state.tracing = {};  // a recording goes with its browser
  if (browser || provider) {
    auto executor = co_await boost::asio::this_coro::executor;
    auto closing = runtime::run_to_completion(executor, close_taken(state.runtime, std::move(browser), std::move(provider)));
    co_await std::move(closing);
  }
  co_await state.update_stream_client();
  co_return Result<void>{};
}

awaitable<Result<void>> close_all_browser_backends(DaemonState& state) {
  auto browser_closing = close_current_browser(state);
  auto closed = co_await std::move(browser_closing);
  auto backend = std::exchange(state.webdriver_backend, nullptr);
  auto appium = std::exchange(state.appium, std::nullopt);
  auto safari = std::exchange(state.safari_driver, std::nullopt);
  state.webdriver_mode = false;
  if (backend || appium || safari) {
    auto executor = co_await boost::asio::this_coro::executor;
    auto ending = runtime::run_to_completion(
        executor, end_webdriver_session(std::move(backend), std::move(appium), std::move(safari)));
    co_await std::move(ending);
  }
  co_return closed;
}

awaitable<Result<Json>> handle_close(DaemonState& state) {
  auto saved = co_await auto_save_restore_state(state);
  auto stopping = stop_inspect_proxy(state);
  co_await std::move(stopping);
  // The tear-down: the session's own part at once, the waits in tasks that a
  // cancelled command leaves running.
  if (auto task = std::exchange(state.fetch_task, std::nullopt)) task->cancel();
  state.session_setup = SessionSetup{};
  state.ref_map.invalidate_all_documents();
  auto executor = co_await boost::asio::this_coro::executor;
  auto clearing = runtime::run_to_completion(executor, clear_origin_headers(state.origin_headers));
  auto closing = close_all_browser_backends(state);
  auto closed = co_await (std::move(clearing) && std::move(closing));
  remove_owned_side_files(state);
  if (!closed) co_return fail(std::move(closed.error()));
  Json data = {{"closed", true}, {"restoreStatus", state.restore_status}, {"saveStatus", state.save_status}};
  if (!saved) data["saveError"] = saved.error();
  else if (*saved) data["statePath"] = **saved;
  co_return data;
}

}  // namespace corvane::actions
