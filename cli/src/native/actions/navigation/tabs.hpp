#pragma once
// Tab and window commands: tab_new, tab_list, tab_close, bringtofront,
// tab_switch and window_new. A tab change (new, close, switch) expires the
// active element references, clears the frame selection and the active
// iframe sessions, and ends pending WebMCP invocations.

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "cli/src/native/actions/state.hpp"
#include "cli/src/native/network/domain_filter.hpp"
#include "cli/src/util/json.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::actions {

// `url` and `label` (optional texts). Data: {tabId, targetId, label, url,
// total} and `title` when the URL was loaded after the session setup.
boost::asio::awaitable<Result<Json>> handle_tab_new(DaemonState& state, const Json& command);
// Data: {tabs}.
boost::asio::awaitable<Result<Json>> handle_tab_list(DaemonState& state);
// `tabId` (optional tab reference; else the active tab). Data: {tabId,
// targetId, label, closed} and `activeTabRevived` when the next active tab
// had to be reactivated.
boost::asio::awaitable<Result<Json>> handle_tab_close(DaemonState& state, const Json& command);
// Data: {broughtToFront}.
boost::asio::awaitable<Result<Json>> handle_bringtofront(DaemonState& state);
// `tabId` (tab id, label or target id). Data: {tabId, targetId, label, url,
// title} and `revived` or `dialogBlocked` by how the renderer answered.
boost::asio::awaitable<Result<Json>> handle_tab_switch(const Json& command, DaemonState& state);
// A page in a new browser context; `viewport` {width, height} optional.
// Data: {tabId, total}.
boost::asio::awaitable<Result<Json>> handle_window_new(DaemonState& state, const Json& command);

// Whether a new page must open on "about:blank" and load its URL only once
// the network controls are in place; fails with the filter's refusal.
Result<bool> should_defer_url_until_network_controls(const std::optional<network::DomainFilter>& filter,
                                                     bool credentials, const std::optional<std::string>& url);

// The pair of a "[innerWidth, innerHeight]" text when both are non-zero
// unsigned 32-bit integers.
std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_page_size(const Json& value);

}  // namespace corvane::actions
