#include "cli/src/native/actions/launch/session_binding.hpp"

#include "cli/src/native/tab_binding/tab_binding.hpp"

namespace corvane::actions {

Result<void> maybe_persist_tab_binding(DaemonState& state) {
  if (!state.browser || state.browser->bound_tab_gone) return {};
  const auto& manager = *state.browser;
  if (manager.active_index >= manager.pages.size()) return {};
  const auto& page = manager.pages[manager.active_index];
  tab_binding::TabBinding binding{page.target_id, tab_binding::sanitize_url(page.url), state.pin_tab};
  if (state.persisted_tab_binding == binding) return {};
  std::optional<std::string_view> ns;
  if (state.namespace_name) ns = *state.namespace_name;
  if (auto saved = tab_binding::save_for_namespace(state.session, ns, binding); !saved) return saved;
  state.persisted_tab_binding = std::move(binding);
  return {};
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
