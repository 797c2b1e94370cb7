#include "cli/src/native/actions/network/network_install.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "cli/src/native/actions/events/event_apply.hpp"
#include "cli/src/native/actions/launch/close.hpp"
#include "cli/src/native/actions/launch/launch_services.hpp"
#include "cli/src/native/actions/launch/session_setup.hpp"
#include "cli/src/native/actions/state.hpp"
#include "cli/src/native/actions/tasks/network_controls.hpp"
#include "cli/src/native/network/filter_script.hpp"
#include "cli/src/runtime/all_at_once.hpp"

namespace corvane::actions {

using boost::asio::awaitable;

namespace {

awaitable<std::optional<network::DomainFilter>> copy_filter(DaemonState& state) {
  auto reading = state.domain_filter->lock.read();
  auto guard = co_await std::move(reading);
  co_return state.domain_filter->value;
}

// The filter script's run in a held service worker's scope, or its resume.
awaitable<Result<Json>> filter_script_or_resume(cdp::CdpClient& client, std::string session_id,
                                                std::optional<std::string> script) {
  if (!script) {
    auto resuming = client.send_command_no_wait("Runtime.runIfWaitingForDebugger", std::nullopt, std::move(session_id));
    if (auto resumed = co_await std::move(resuming); !resumed) co_return fail(std::move(resumed.error()));
    co_return Json::object();
  }
  auto running = client.send_command("Runtime.evaluate", Json{{"expression", std::move(*script)}}, std::move(session_id));
  co_return co_await std::move(running);
}

// The session setup replayed on the active page.
awaitable<Result<void>> replay_on_active_page(DaemonState& state) {
  auto session = state.browser->active_session_id();
  if (!session) co_return fail(std::move(session.error()));
  auto replaying = apply_session_setup(state, std::move(*session));
  co_return co_await std::move(replaying);
}

}  // namespace

awaitable<Result<void>> install_network_controls_for_session(cdp::CdpClient& client, std::string session_id,
                                                             const AllowList& hosts, bool credentials) {
  if (!hosts && !credentials) co_return Result<void>{};
  auto intercepting = network::install_domain_filter_fetch(client, session_id, hosts ? credentials : true);
  if (auto intercepted = co_await std::move(intercepting); !intercepted) co_return intercepted;
  if (!hosts || hosts->empty()) co_return Result<void>{};
  auto installing = network::install_domain_filter_script(client, std::move(session_id), *hosts);
  co_return co_await std::move(installing);
}

awaitable<Result<bool>> install_worker_network_controls_for_session(cdp::CdpClient& client, std::string session_id,
                                                                    const std::string& target_type,
                                                                    const AllowList& hosts, bool credentials) {
  if (target_type != "service_worker" && target_type != "shared_worker") co_return false;
  if (!hosts && !credentials) co_return false;
  if (target_type == "shared_worker" && hosts && !hosts->empty()) {
    // The browser gives a shared worker the loaders it has when its script
    // arrives, often before this interception: the worker's own network
    // agent refuses the other hosts instead, from its first request on.
    auto enabling = client.send_command("Network.enable", std::nullopt, session_id);
    if (auto enabled = co_await std::move(enabling); !enabled) co_return fail(std::move(enabled.error()));
    auto blocking = client.send_command("Network.setBlockedURLs", network::worker_block_patterns(*hosts), session_id);
    if (auto blocked = co_await std::move(blocking); !blocked) co_return fail(std::move(blocked.error()));
  }
  auto intercepting = network::install_domain_filter_fetch(client, session_id, hosts ? credentials : true);
  if (auto intercepted = co_await std::move(intercepting); !intercepted) co_return fail(std::move(intercepted.error()));
  if (target_type != "service_worker" || !hosts || hosts->empty()) co_return false;
  // Neither the interception nor the network agent's blocking stops a
  // service worker's WebSocket handshakes: the filter script runs in its
  // scope before its own code. The run is answered only once every session
  // holding the worker has resumed it, so the resume goes with it.
  auto sending = runtime::all_at_once<Result<Json>>(2, [&](std::size_t i) {
    return i == 0 ? filter_script_or_resume(client, session_id, network::domain_filter_script(*hosts))
                  : filter_script_or_resume(client, session_id, std::nullopt);
  });
  auto replies = co_await std::move(sending);
  for (const auto& reply : replies) {
    if (!reply) co_return fail("the preparation was interrupted");
    if (!*reply) co_return fail(std::move(reply->error()));
  }
  if (auto thrown = network::script_failure(**replies[0])) co_return fail(std::move(*thrown));
  co_return true;
}

Result<std::vector<std::string>> network_control_session_ids(const browser::BrowserManager& manager) {
  std::vector<std::string> ids;
  for (const auto& page : manager.pages)
    if (std::ranges::find(ids, page.session_id) == ids.end()) ids.push_back(page.session_id);
  if (manager.pages.empty()) {
    auto active = manager.active_session_id();
    if (!active) return fail(std::move(active.error()));
    ids.push_back(std::move(*active));
  }
  if (ids.empty()) return fail("No active page");
  return ids;
}

awaitable<Result<void>> install_active_network_controls(DaemonState& state, bool credentials) {
  auto copying = copy_filter(state);
  std::optional<network::DomainFilter> filter = co_await std::move(copying);
  if (!filter && !credentials) co_return Result<void>{};
  if (!state.browser || !state.browser->client) co_return fail("Browser is not available for network control installation");
  auto& browser = *state.browser;
  auto client = browser.client;
  if (browser.provider && filter) co_return fail(direct_page_allowed_domains_error());
  if (!browser.provider && !state.network_controls_installed) {
    Json auto_attach{{"autoAttach", true}, {"flatten", true}, {"waitForDebuggerOnStart", true}};
    auto attaching = client->send_command("Target.setAutoAttach", std::move(auto_attach));
    if (auto attached = co_await std::move(attaching); !attached) co_return fail(std::move(attached.error()));
    state.network_controls_installed = true;
  }
  auto sessions = network_control_session_ids(browser);
  if (!sessions) co_return fail(std::move(sessions.error()));
  AllowList hosts;
  if (filter) hosts = filter->allowed_domains();
  for (const auto& session : *sessions) {
    auto preparing = browser.prepare_domains_pub(session);
    if (auto prepared = co_await std::move(preparing); !prepared) co_return prepared;
    auto installing = install_network_controls_for_session(*client, session, hosts, credentials);
    if (auto installed = co_await std::move(installing); !installed) co_return installed;
    auto resuming = browser.resume_if_waiting_pub(session);
    co_await std::move(resuming);
  }
  if (filter) {
    const auto pages = browser.pages_list();
    auto sanitizing = network::sanitize_existing_pages(*client, pages, *filter);
    co_await std::move(sanitizing);
  }
  co_return Result<void>{};
}

awaitable<Result<void>> ensure_equipped_page(DaemonState& state) {
  if (!state.browser || !state.browser->pages.empty()) co_return Result<void>{};
  auto opening = state.browser->ensure_page();
  // A tab that could not be opened leaves the command to answer that there is
  // no page; a bound tab that went stays gone.
  (void)co_await std::move(opening);
  if (!state.browser || state.browser->pages.empty()) co_return Result<void>{};
  auto replaying = replay_on_active_page(state);
  if (auto replayed = co_await std::move(replaying); !replayed) co_return replayed;
  auto reading = holds_auth_credentials(state);
  const bool credentials = co_await std::move(reading);
  auto installing = install_network_controls_or_close(state, credentials);
  co_return co_await std::move(installing);
}

awaitable<Result<void>> equip_launched_page(DaemonState& state, bool credentials) {
  if (state.browser && co_await session_setup_pending(state)) {
    auto replaying = replay_on_active_page(state);
    if (auto replayed = co_await std::move(replaying); !replayed) {
      auto closing = close_after_network_control_failure(state, std::move(replayed.error()));
      co_return fail(co_await std::move(closing));
    }
  }
  auto installing = install_network_controls_or_close(state, credentials);
  co_return co_await std::move(installing);
}

awaitable<std::string> close_after_network_control_failure(DaemonState& state, std::string message) {
  auto closing = close_current_browser(state);
  auto closed = co_await std::move(closing);
  if (!closed)
    co_return fmt::format("Failed to install browser network controls: {} (also failed to close browser: {})",
                          message, closed.error());
  co_return fmt::format("Failed to install browser network controls: {}", message);
}

awaitable<Result<void>> install_network_controls_or_close(DaemonState& state, bool credentials) {
  auto installing = install_active_network_controls(state, credentials);
  auto installed = co_await std::move(installing);
  if (installed) co_return installed;
  auto closing = close_after_network_control_failure(state, std::move(installed.error()));
  co_return fail(co_await std::move(closing));
}

}  // namespace corvane::actions

namespace corvane::network {

boost::asio::awaitable<void> sanitize_existing_pages(cdp::CdpClient& client,
                                                     const std::vector<browser::PageInfo>& pages,
                                                     const DomainFilter& filter) {
  for (const auto& page : pages) {
    if (page.session_id.empty() || !actions::should_blank_existing_url(page.url, filter)) continue;
    json::Json blank{{"url", "about:blank"}};
    auto navigating = client.send_command("Page.navigate", std::move(blank), page.session_id);
    (void)co_await std::move(navigating);
  }
}

}  // namespace corvane::network
