#include "cli/src/native/actions/launch/launch_services.hpp"

#include <fmt/format.h>

#include "cli/src/native/actions/launch/auto_launch.hpp"
#include "cli/src/native/actions/launch/close.hpp"
#include "cli/src/native/actions/network/network_install.hpp"
#include "cli/src/native/actions/restore_config.hpp"
#include "cli/src/native/actions/restore_files.hpp"
#include "cli/src/native/actions/state.hpp"
#include "cli/src/native/state/save_load.hpp"
#include "cli/src/native/state/state_files.hpp"

namespace corvane::actions {

using boost::asio::awaitable;

awaitable<std::vector<std::string>> current_allowed_domains(DaemonState& state) {
  std::vector<std::string> hosts;
  {
    auto lock = co_await state.domain_filter->lock.read();
    if (state.domain_filter->value) hosts = state.domain_filter->value->allowed_domains();
  }
  co_return hosts;
}

awaitable<bool> store_proxy_credentials(DaemonState& state, const cdp::LaunchOptions& options) {
  auto lock = co_await state.proxy_credentials->lock.write();
  if (!options.proxy_username) {
    state.proxy_credentials->value.reset();  // the previous launch's proxy is gone
    co_return false;
  }
  state.proxy_credentials->value = HttpCredentials{*options.proxy_username, options.proxy_password.value_or("")};
  co_return true;
}

awaitable<bool> holds_auth_credentials(DaemonState& state) {
  for (const auto* credentials : {&state.http_credentials, &state.proxy_credentials}) {
    auto lock = co_await (*credentials)->lock.read();
    if ((*credentials)->value) co_return true;
  }
  co_return false;
}

awaitable<Result<void>> ensure_state_replay_supported_by_active_domain_filter(DaemonState& state,
                                                                             std::string label) {
  auto hosts = co_await current_allowed_domains(state);
  if (hosts.empty()) co_return Result<void>{};
  co_return fail(fmt::format(
      "--allowed-domains is not supported with {} because loading state replays saved origins", label));
}

std::string direct_page_allowed_domains_error() {
  return "--allowed-domains is not supported with direct-page browser providers because worker and popup "
         "containment require browser-level Target auto-attach";
}

awaitable<void> try_auto_restore_state(DaemonState& state) {
  const auto nothing_loaded = [&](std::string status) {
    state.restore_status = std::move(status);
    state.restore_status_detail.reset();
    state.restore_loaded_path.reset();
    state.restore_failed = false;
    state.restore_validation_pending = false;
  };
  if (!state.restore_key || state.restore_key->empty()) {
    nothing_loaded("not_configured");
    co_return;
  }
  const std::optional<std::string_view> ns =
      state.namespace_name ? std::optional<std::string_view>(*state.namespace_name) : std::nullopt;
  auto found = find_auto_state_file(state::get_sessions_dir_for_namespace(ns), *state.restore_key, state.session);
  if (!found) {
    nothing_loaded("missing");
    co_return;
  }
  if (!state.browser) co_return;
  // A browser that shows no page yet gets one to restore into; without it an
  // implicit launch would never restore.
  (void)co_await ensure_equipped_page(state);
  if (!state.browser) co_return;
  auto session = active_page_session(state);
  if (!session || !state.browser->client) co_return;
  const std::string path = state::path_text(*found);
  auto loading = state::load_state(state.browser->client, std::move(*session), path,
                                   state::kNoTimeLimit);
  auto loaded = co_await std::move(loading);
  state.restore_loaded_path = path;
  state.restore_failed = !loaded;
  if (loaded) {
    note_loaded_origins(state, *loaded);
    state.restore_status = "loaded";
    state.restore_status_detail.reset();
    state.restore_validation_pending = state.restore_check_url || state.restore_check_text || state.restore_check_fn;
  } else {
    state.restore_status = "load_failed";
    state.restore_status_detail = std::move(loaded.error());
    state.restore_validation_pending = false;
  }
}

awaitable<Result<void>> load_storage_state(DaemonState& state, std::optional<std::string> path) {
  if (!path) co_return Result<void>{};
  auto checking = ensure_state_replay_supported_by_active_domain_filter(state, "--state/storageState");
  if (auto allowed = co_await std::move(checking); !allowed) co_return allowed;
  auto session = active_page_session(state);
  if (!session || !state.browser->client) co_return Result<void>{};
  auto loading = state::load_state(state.browser->client, std::move(*session), *path,
                                   state::kNoTimeLimit);
  auto loaded = co_await std::move(loading);
  if (!loaded) co_return fail(std::move(loaded.error()));
  note_loaded_origins(state, *loaded);
  mark_explicit_storage_state_loaded(state, *path);
  co_return Result<void>{};
}

awaitable<void> try_load_storage_state(DaemonState& state, std::optional<std::string> path) {
  auto load = load_storage_state(state, std::move(path));
  (void)co_await std::move(load);
}

awaitable<Result<void>> load_storage_state_or_rollback(DaemonState& state, std::optional<std::string> path) {
  if (!path) co_return Result<void>{};
  auto load = load_storage_state(state, std::move(path));
  auto loaded = co_await std::move(load);
  if (loaded) co_return loaded;
  auto rolled_back = co_await rollback_failed_launch(state);
  if (!rolled_back)
    co_return fail(fmt::format("{} (also failed to roll back browser after launch: {})", loaded.error(),
                               rolled_back.error()));
  co_return loaded;
}

}  // namespace corvane::actions
