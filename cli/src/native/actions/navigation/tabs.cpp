/*
 * Opens, lists, switches and closes tabs, opens windows, and keeps the daemon's per-page state in
 * step with the active tab. A new page that needs network controls or session setup starts blank,
 * gets them, and only then loads its real address. Before an existing tab becomes the active one
 * its renderer is probed, because a dead one may have to be revived and one held by a dialog
 * answers no commands. The handlers then set the element references aside, and apart from the new
 * window path they also clear the frame state and collect the iframe sessions again.
 */
#include "cli/src/native/actions/navigation/tabs.hpp"

#include <fmt/format.h>

#include "cli/src/native/actions/emulation/emulation.hpp"
#include "cli/src/native/actions/launch/launch_services.hpp"
#include "cli/src/native/actions/navigation/navigation.hpp"
#include "cli/src/native/actions/network/network_install.hpp"
#include "cli/src/native/actions/page/dialog.hpp"
#include "cli/src/native/browser/tab_ref.hpp"
#include "cli/src/native/cdp/types.hpp"

namespace corvane::actions {

using boost::asio::awaitable;
using json::member;
using json::text_member;

namespace {

constexpr std::int32_t kWindowWidth = 1280;
constexpr std::int32_t kWindowHeight = 720;

// References are set aside and not invalidated as after a navigation, because changing tabs does
// not replace a document. The frame selection and the active iframe table describe the tab being
// left, so they are simply cleared.
void tab_change_reset(DaemonState& state) {
  state.ref_map.set_aside();
  state.active_iframe_sessions.clear();
  state.selected_frame.reset();
  state.webmcp.clear_invocations();
}

// Empty both when no dialog is pending and when the pending one was recorded without a session.
std::optional<std::string> dialog_session(const DaemonState& state) {
  return state.pending_dialog ? state.pending_dialog->session_id : std::nullopt;
}

// Hands out a copy so that the read lock ends with this coroutine; the caller can go on awaiting
// without blocking a writer.
awaitable<std::optional<network::DomainFilter>> copy_domain_filter(DaemonState& state) {
  auto lock = co_await state.domain_filter->lock.read();
  co_return state.domain_filter->value;
}

awaitable<bool> domain_filter_set(DaemonState& state) {
  auto lock = co_await state.domain_filter->lock.read();
  co_return state.domain_filter->value.has_value();
}

Json label_value(const std::optional<std::string>& label) { return label ? Json(*label) : Json(nullptr); }

// Text, or "" when the read failed.
}  // namespace

Result<bool> should_defer_url_until_network_controls(const std::optional<network::DomainFilter>& filter,
                                                     bool credentials, const std::optional<std::string>& url) {
  if (!url) return false;
  if (!filter) return credentials;
  if (*url != "about:blank")
    if (auto allowed = filter->check_url(*url); !allowed) return fail(std::move(allowed.error()));
  return credentials || !filter->allowed_domains().empty();
}

// The page sends its size as JSON text, so the value is a string to be parsed again: "[1280,720]"
// gives 1280 and 720. "[1280]", "[0,720]" and "[1280.5,720]" give nothing.
std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_page_size(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  auto parsed = json::parse(value.get<std::string>());
  if (!parsed || !parsed->is_array() || parsed->size() != 2) return std::nullopt;
  std::uint32_t size[2] = {0, 0};
  for (std::size_t i = 0; i < 2; ++i) {
    const Json& item = (*parsed)[i];
    // The range is tested before the cast to 32 bits, which would otherwise turn 4294967297 into
    // 1.
    if (!item.is_number_unsigned() || item.get<std::uint64_t>() > UINT32_MAX || item.get<std::uint64_t>() == 0)
      return std::nullopt;
    size[i] = static_cast<std::uint32_t>(item.get<std::uint64_t>());
  }
  return std::pair{size[0], size[1]};
}

awaitable<Result<Json>> handle_tab_new(DaemonState& state, const Json& command) {
  std::optional<std::string> url;
  std::optional<std::string> label;
  if (const auto* text = text_member(command, "url")) url = *text;
  if (const auto* text = text_member(command, "label")) label = *text;

  // The filter and the credentials are looked at before anything is reset, so a refused address
  // leaves the current tab's references as they were.
  auto filter = co_await copy_domain_filter(state);
  const bool credentials = co_await holds_auth_credentials(state);
  auto defer = should_defer_url_until_network_controls(filter, credentials, url);
  if (!defer) co_return fail(std::move(defer.error()));
  // Pending session setup forces a blank start as well. It is asked about only when an address was
  // given and the network controls have not already decided the matter.
  const bool blank_first = url && (*defer || co_await session_setup_pending(state));

  tab_change_reset(state);
  if (!state.browser) co_return fail("Browser not launched");

  auto opening = state.browser->tab_new(blank_first ? std::nullopt : url, label);
  auto opened = co_await std::move(opening);
  if (!opened) co_return fail(std::move(opened.error()));
  Json result = std::move(*opened);

  // Setup and controls go to the page that is active after tab_new. Each failure from here on
  // returns before the deferred address is requested.
  auto session = state.browser->active_session_id();
  if (!session) co_return fail(std::move(session.error()));
  auto setup = apply_session_setup(state, *session);
  if (auto applied = co_await std::move(setup); !applied) co_return fail(std::move(applied.error()));
  auto controls = install_network_controls_or_close(state, credentials);
  if (auto installed = co_await std::move(controls); !installed) co_return fail(std::move(installed.error()));
  auto draining = state.drain_cdp_events_background();
  if (auto drained = co_await std::move(draining); !drained) co_return fail(std::move(drained.error()));

  // The real address is loaded only now, so its first request already falls under the setup and
  // controls applied above.
  if (blank_first) {
    if (!state.browser) co_return fail("Browser not launched");
    auto navigating = state.browser->navigate(*url, browser::WaitUntil::Load);
    auto navigated = co_await std::move(navigating);
    if (!navigated) co_return fail(std::move(navigated.error()));
    if (result.is_object()) {
      // `result` still describes the blank page, so address and title are replaced with the loaded
      // ones, or with the requested address and "" where the navigation names none.
      result["url"] = navigated->value("url", Json(*url));
      result["title"] = navigated->value("title", Json(""));
    }
  }
  co_await state.refresh_active_iframe_sessions();
  co_return result;
}

awaitable<Result<Json>> handle_tab_list(DaemonState& state) {
  if (!state.browser) co_return fail("Browser not launched");
  auto refreshing = state.browser->refresh_page_targets();
  co_await std::move(refreshing);
  co_return Json{{"tabs", state.browser->tab_list()}};
}

awaitable<Result<Json>> handle_tab_close(DaemonState& state, const Json& command) {
  if (!state.browser) co_return fail("Browser not launched");
  auto& manager = *state.browser;
  // Without a text `tabId` the active tab is meant, and only then is the tab binding checked; a
  // tab named explicitly is closed whatever the binding says.
  std::size_t position = manager.active_index;
  if (const auto* text = text_member(command, "tabId")) {
    auto ref = browser::TabRef::parse(*text);
    if (!ref) co_return fail(std::move(ref.error()));
    auto index = manager.resolve_tab_ref(*ref);
    if (!index) co_return fail(std::move(index.error()));
    position = *index;
  } else if (auto bound = manager.check_bound(); !bound) {
    co_return fail(std::move(bound.error()));
  }
  // Read before the closed tab's dialog is forgotten below, because the renderer probe further
  // down still needs to know which session a dialog holds.
  const auto dialog = dialog_session(state);
  if (position >= manager.pages.size()) co_return fail(fmt::format("Tab index {} out of range", position));
  if (manager.pages.size() < 2) co_return fail("Cannot close the last tab");

  // A copy, because the entry leaves `pages` on the next line while its ids and label are needed
  // to the end.
  const browser::PageInfo removed = manager.pages[position];
  manager.remove_page_by_target_id(removed.target_id);
  forget_dialog_of_session(state, removed.session_id);
  // The target is marked before the command goes out, so an event that arrives during the wait
  // already finds the mark. A failed command takes it back.
  state.closing_targets.insert(removed.target_id);
  Json close_params{{"targetId", removed.target_id}};
  auto closing = manager.client->send_command("Target.closeTarget", std::move(close_params));
  if (auto closed = co_await std::move(closing); !closed) state.closing_targets.erase(removed.target_id);

  Json data{{"tabId", browser::format_tab_id(removed.tab_id)},
            {"targetId", removed.target_id},
            {"label", label_value(removed.label)},
            {"closed", true}};
  // Removing the entry may have put another page at the active index, so that page is probed
  // before it is used. With the bound tab gone there is none to probe.
  if (!manager.bound_tab_gone && manager.active_index < manager.pages.size()) {
    const browser::PageInfo active = manager.pages[manager.active_index];
    auto probing = manager.ensure_renderer_alive(active.session_id, active.target_id, dialog);
    auto outcome = co_await std::move(probing);
    // A page held by a dialog would not answer, so its domains are left alone. A failed probe or
    // enable does not fail the command, as the tab has already been removed.
    if (outcome && *outcome != browser::RendererRecovery::DialogBlocked) {
      auto enabling = manager.enable_domains(active.session_id);
      (void)co_await std::move(enabling);
      if (*outcome == browser::RendererRecovery::Revived) data["activeTabRevived"] = true;
    }
  }
  tab_change_reset(state);
  // The removed session is not coming back, so its references are forgotten for good instead of
  // being kept for a return to the tab.
  state.ref_map.forget_page(removed.session_id);
  co_await state.refresh_active_iframe_sessions();
  co_return data;
}

// Raises the page that is already active; neither the active tab nor any reference changes.
awaitable<Result<Json>> handle_bringtofront(DaemonState& state) {
  auto session = active_page_session(state);
  if (!session) co_return fail(std::move(session.error()));
  auto op = state.browser->client->send_command("Page.bringToFront", std::nullopt, *session);
  if (auto raised = co_await std::move(op); !raised) co_return fail(std::move(raised.error()));
  co_return Json{{"broughtToFront", true}};
}

awaitable<Result<Json>> handle_tab_switch(const Json& command, DaemonState& state) {
  const auto* text = text_member(command, "tabId");
  if (!text) co_return fail("Missing 'tabId' parameter (expected `t<N>` or a label)");
  auto ref = browser::TabRef::parse(*text);
  if (!ref) co_return fail(std::move(ref.error()));
  if (!state.browser) co_return fail("Browser not launched");
  auto& manager = *state.browser;
  auto index = manager.resolve_tab_ref(*ref);
  if (!index) co_return fail(std::move(index.error()));
  const auto dialog = dialog_session(state);
  const std::string session_id = manager.pages[*index].session_id;
  const std::string target_id = manager.pages[*index].target_id;
  const std::uint32_t tab_id = manager.pages[*index].tab_id;

  // The probe and the enabling of domains come before the active index changes, so a failure in
  // either leaves the former tab active.
  auto probing = manager.ensure_renderer_alive(session_id, target_id, dialog);
  auto outcome = co_await std::move(probing);
  if (!outcome)
    co_return fail(fmt::format("Cannot switch to tab {}: {}", browser::format_tab_id(tab_id), outcome.error()));
  // A renderer paused by a dialog answers no command until the dialog is
  // closed; its domains were enabled when it was opened.
  const bool blocked = *outcome == browser::RendererRecovery::DialogBlocked;
  if (!blocked) {
    auto enabling = manager.enable_domains(session_id);
    if (auto enabled = co_await std::move(enabling); !enabled) co_return fail(std::move(enabled.error()));
  }

  // From here the switch stands: raising the tab is only attempted, and its failure is ignored.
  manager.active_index = *index;
  manager.bind_active_target();
  auto raising = manager.client->send_command("Page.bringToFront", std::nullopt, session_id);
  (void)co_await std::move(raising);

  auto& page = manager.pages[*index];
  // The recorded address and title serve a tab held by a dialog, whose document cannot be read.
  std::string url = page.url;
  std::string title = page.title;
  if (!blocked) {
    // These reads name no tab and go to the active page, so they must follow the change of the
    // active index. A failed read gives "" and is stored in the record too.
    auto reading_url = manager.get_url();
    url = or_empty(co_await std::move(reading_url));
    auto reading_title = manager.get_title();
    title = or_empty(co_await std::move(reading_title));
    page.url = url;
    page.title = title;
  }
  Json data{{"tabId", browser::format_tab_id(page.tab_id)},
            {"targetId", page.target_id},
            {"label", label_value(page.label)},
            {"url", std::move(url)},
            {"title", std::move(title)}};
  if (*outcome == browser::RendererRecovery::Revived) data["revived"] = true;
  if (blocked) data["dialogBlocked"] = true;

  tab_change_reset(state);
  const bool credentials = co_await holds_auth_credentials(state);
  // Controls are installed for the tab that has just become active, and a failure here fails the
  // command although the switch itself is done.
  auto controls = install_network_controls_or_close(state, credentials);
  if (auto installed = co_await std::move(controls); !installed) co_return fail(std::move(installed.error()));
  co_await state.refresh_active_iframe_sessions();

  // Stream viewers need the size of the tab now shown. A page held by a dialog cannot evaluate the
  // script, and a failed or unusable measurement leaves the stream's viewport as it was.
  if (state.stream_server && state.browser && !blocked) {
    auto measuring = state.browser->evaluate("JSON.stringify([window.innerWidth,window.innerHeight])");
    if (auto measured = co_await std::move(measuring))
      if (auto size = parse_page_size(*measured)) co_await state.stream_server->set_viewport(size->first, size->second);
  }
  co_return data;
}

// A window gets its own browser context, so it shares no cookies or storage with the existing
// tabs. The page is registered only after it is attached and its domains are prepared, so a
// failure up to that point takes no tab id.
awaitable<Result<Json>> handle_window_new(DaemonState& state, const Json& command) {
  if (!state.browser) co_return fail("Browser not launched");
  auto client = state.browser->client;
  auto creating_context = client->send_command("Target.createBrowserContext");
  auto context = co_await std::move(creating_context);
  if (!context) co_return fail(std::move(context.error()));
  const std::string* context_id = text_member(*context, "browserContextId");
  if (!context_id) co_return fail("Failed to create browser context");

  // The window starts blank so that controls can be in place before it loads anything.
  Json target_params{{"browserContextId", *context_id}, {"url", "about:blank"}};
  auto creating = client->send_command_typed<cdp::CreateTargetResult>("Target.createTarget", std::move(target_params));
  auto created = co_await std::move(creating);
  if (!created) co_return fail(std::move(created.error()));
  // `true` asks for a flat session: its id is then sent along with each command on the same
  // connection.
  auto attach_params = cdp::AttachToTargetParams{created->targetId, true};
  auto attaching = client->send_command_typed<cdp::AttachToTargetResult>("Target.attachToTarget",
                                                                          std::move(attach_params));
  auto attached = co_await std::move(attaching);
  if (!attached) co_return fail(std::move(attached.error()));
  const std::string session_id = attached->sessionId;
  auto preparing = state.browser->prepare_domains_pub(session_id);
  if (auto prepared = co_await std::move(preparing); !prepared) co_return fail(std::move(prepared.error()));

  auto& manager = *state.browser;
  const std::uint32_t tab_id = manager.next_tab_id++;
  // The controls below take no session argument, so the page has to be on record before they are
  // installed.
  manager.add_page(browser::PageInfo{created->targetId, session_id, "about:blank", "", "page", std::nullopt, tab_id});

  const bool credentials = co_await holds_auth_credentials(state);
  // The filter is consulted only when there are no credentials. With neither, nothing is
  // installed, and a page still waiting for the debugger is resumed explicitly.
  if (credentials || co_await domain_filter_set(state)) {
    auto controls = install_network_controls_or_close(state, credentials);
    if (auto installed = co_await std::move(controls); !installed) co_return fail(std::move(installed.error()));
  } else {
    auto resuming = state.browser->resume_if_waiting_pub(session_id);
    co_await std::move(resuming);
  }
  auto draining = state.drain_cdp_events_background();
  if (auto drained = co_await std::move(draining); !drained) co_return fail(std::move(drained.error()));

  if (const Json* viewport = member(command, "viewport")) {
    // Each side has its own default: {"width": 800} gives 800 by 720. Without `viewport` no size
    // is set at all.
    const std::int32_t width = integer_as_int32(member(*viewport, "width")).value_or(kWindowWidth);
    const std::int32_t height = integer_as_int32(member(*viewport, "height")).value_or(kWindowHeight);
    if (!state.browser) co_return fail("Browser not launched");
    auto sizing = state.browser->set_viewport(width, height, 1.0, false);
    if (auto sized = co_await std::move(sizing); !sized) co_return fail(std::move(sized.error()));
    // The stream learns the size only after the browser has accepted it.
    if (auto server = state.stream_server)
      co_await server->set_viewport(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
  }
  state.ref_map.set_aside();
  // The count includes the new window's page, and is 0 if the browser has gone in the meantime.
  const std::size_t total = state.browser ? state.browser->pages.size() : 0;
  co_return Json{{"tabId", browser::format_tab_id(tab_id)}, {"total", total}};
}

}  // namespace corvane::actions
