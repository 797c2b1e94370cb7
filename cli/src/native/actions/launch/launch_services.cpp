#include "cli/src/native/actions/launch/launch_services.hpp"

#include <fmt/format.h>

#include "cli/src/native/actions/launch/auto_launch.hpp"
#include "cli/src/native/actions/launch/close.hpp"
#include "cli/src/native/actions/state.hpp"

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

std::string direct_page_allowed_domains_error() {
  return "--allowed-domains is not supported with direct-page browser providers because worker and popup "
         "containment require browser-level Target auto-attach";
}

awaitable<void> try_auto_restore_state(DaemonState& state) {
  // Saved sessions are not read back in this build; a restore key stays pending.
  co_return;
}

awaitable<Result<void>> load_storage_state(DaemonState& state, std::optional<std::string> path) {
  if (!path) co_return Result<void>{};
  co_return fail(fmt::format("Loading the storage state '{}' is not available in this build", *path));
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
  if (!rolled_back) co_return fail(fmt::format("{} (rollback failed: {})", loaded.error(), rolled_back.error()));
  co_return loaded;
}

}  // namespace corvane::actions
