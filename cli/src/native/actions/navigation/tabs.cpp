#include "cli/src/native/actions/navigation/tabs.hpp"

#include "cli/src/native/browser/tab_ref.hpp"

namespace corvane::actions {

boost::asio::awaitable<Result<Json>> handle_tab_switch(const Json& command, DaemonState& state) {
  if (!state.browser) co_return fail("Browser not launched");
  const Json* tab = command.is_object() && command.contains("tabId") ? &command["tabId"] : nullptr;
  if (!tab || !tab->is_string()) co_return fail("Missing 'tabId' parameter");
  auto ref = browser::TabRef::parse(tab->get<std::string>());
  if (!ref) co_return fail(std::move(ref.error()));
  auto& manager = *state.browser;
  auto index = manager.resolve_tab_ref(*ref);
  if (!index) co_return fail(std::move(index.error()));
  manager.active_index = *index;
  if (manager.pin_tab) manager.bind_active_target();
  const auto& page = manager.pages[*index];
  auto front = co_await manager.client->send_command("Page.bringToFront", std::nullopt, page.session_id);
  if (!front) co_return fail(std::move(front.error()));
  state.ref_map.expire_active_refs();
  co_return manager.tab_list()[*index];
}

}  // namespace corvane::actions
