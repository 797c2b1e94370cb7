#include "cli/src/native/actions/launch/session_binding.hpp"

#include <fmt/format.h>

#include "cli/src/native/actions/launch/auto_launch.hpp"
#include "cli/src/native/tab_binding/tab_binding.hpp"

namespace corvane::actions {

namespace {

using boost::asio::awaitable;

std::optional<std::string_view> namespace_of(const DaemonState& state) {
  if (state.namespace_name) return std::string_view(*state.namespace_name);
  return std::nullopt;
}

// The bound page answers and has its protocol domains.
awaitable<Result<void>> revive_active_page(browser::BrowserManager& manager, const DaemonState& state) {
  auto session = manager.active_session_id();
  if (!session) co_return fail(std::move(session.error()));
  auto target = manager.active_target_id();
  if (!target) co_return fail(std::move(target.error()));
  std::optional<std::string> dialog_session;
  if (state.pending_dialog) dialog_session = state.pending_dialog->session_id;
  auto alive_op = manager.ensure_renderer_alive(*session, *target, dialog_session);
  if (auto alive = co_await std::move(alive_op); !alive) co_return fail(std::move(alive.error()));
  // The renderer may have been replaced; enable the domains on the page's session now.
  auto current = manager.active_session_id();
  if (!current) co_return fail(std::move(current.error()));
  auto enable_op = manager.enable_domains(*current);
  co_return co_await std::move(enable_op);
}

awaitable<Result<bool>> attach_tab_binding(DaemonState& state) {
  auto loaded = tab_binding::load_for_namespace(state.session, namespace_of(state));
  if (!loaded)
    co_return fail(fmt::format("{} — delete the file to reset the session's tab binding (re-run with --pin-tab "
                               "afterwards if the session was pinned)",
                               loaded.error()));
  const std::optional<tab_binding::TabBinding>& binding = *loaded;
  if (binding && binding->pinned) state.pin_tab = true;
  if (!state.browser) co_return false;
  auto& manager = *state.browser;
  manager.set_pin_tab(state.pin_tab);

  if (binding) {
    if (manager.restore_target_binding(binding->targetId, binding->url)) {
      if (auto revived = co_await revive_active_page(manager, state); !revived)
        co_return fail(std::move(revived.error()));
    } else if (!state.pin_tab) {
      tab_binding::clear_for_namespace(state.session, namespace_of(state));
      state.persisted_tab_binding.reset();
      co_return false;
    }
  } else if (state.pin_tab) {
    auto opened_op = manager.tab_new(std::nullopt, std::nullopt);
    if (auto opened = co_await std::move(opened_op); !opened) co_return fail(std::move(opened.error()));
  } else {
    co_return false;
  }

  if (auto persisted = maybe_persist_tab_binding(state); !persisted && state.pin_tab)
    co_return fail(fmt::format(
        "cannot persist the pinned tab binding: {} — --pin-tab requires a writable socket directory",
        persisted.error()));
  co_return true;
}

}  // namespace

Result<void> maybe_persist_tab_binding(DaemonState& state) {
  if (!state.browser || state.browser->bound_tab_gone) return {};
  const auto& manager = *state.browser;
  if (manager.active_index >= manager.pages.size()) return {};
  const auto& page = manager.pages[manager.active_index];
  tab_binding::TabBinding binding{page.target_id, tab_binding::sanitize_url(page.url), state.pin_tab};
  if (state.persisted_tab_binding == binding) return {};
  if (auto saved = tab_binding::save_for_namespace(state.session, namespace_of(state), binding); !saved)
    return saved;
  state.persisted_tab_binding = std::move(binding);
  return {};
}

awaitable<Result<bool>> apply_tab_binding_on_attach_or_rollback(DaemonState& state) {
  auto attached = co_await attach_tab_binding(state);
  if (!attached) (void)co_await rollback_failed_launch(state);
  co_return attached;
}

void attach_tab_gone_data(Json& response, const DaemonState& state) {
  if (!response.is_object() || response.value("code", Json()) != Json("tab_gone")) return;
  if (!state.browser || !state.browser->bound_tab_gone) return;
  const auto& gone = *state.browser->bound_tab_gone;
  Json data = {{"targetId", gone.target_id}};
  if (!gone.last_url.empty()) data["lastUrl"] = gone.last_url;
  response["data"] = std::move(data);
}

}  // namespace corvane::actions
