#pragma once
// Network controls on every session of the browser while a domain filter or
// credentials are in force: browser-level auto-attach (new targets wait until
// they are equipped), request interception on every page, the page-side
// filter script, and pages on refused hosts sent to "about:blank". A browser
// whose controls cannot be installed is closed.

#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "cli/src/util/result.hpp"

namespace corvane::cdp { class CdpClient; }
namespace corvane::browser {
class BrowserManager;
struct PageInfo;
}  // namespace corvane::browser
namespace corvane::network { class DomainFilter; }

namespace corvane::actions {

struct DaemonState;

// The allowed hosts with a filter (possibly none), nothing without one.
using AllowList = std::optional<std::vector<std::string>>;

// Nothing without a filter and without `credentials`; otherwise installs the
// controls on the whole browser, and on failure closes it and fails with
// "Failed to install browser network controls: {}".
boost::asio::awaitable<Result<void>> install_network_controls_or_close(DaemonState& state, bool credentials);
// The installation itself, without the close.
boost::asio::awaitable<Result<void>> install_active_network_controls(DaemonState& state, bool credentials);
// Closes the browser; the message the command fails with ("… (also failed
// to close browser: {})" when the close failed too).
boost::asio::awaitable<std::string> close_after_network_control_failure(DaemonState& state, std::string message);

// With a filter: interception (asking for challenges with `credentials`) and,
// when the list has entries, the filter script; without one, interception
// with challenges when `credentials`; else nothing.
boost::asio::awaitable<Result<void>> install_network_controls_for_session(cdp::CdpClient& client,
                                                                          std::string session_id,
                                                                          const AllowList& hosts,
                                                                          bool credentials);
// Service and shared workers get interception on their own session (with a
// filter or credentials); with a non-empty host list shared workers also get
// their network agent's blocking of other hosts, and service workers the
// filter script, run in their scope before their own code, written with
// their resume. True when the worker was resumed here. Dedicated workers'
// requests pause on their page's.
boost::asio::awaitable<Result<bool>> install_worker_network_controls_for_session(cdp::CdpClient& client,
                                                                                 std::string session_id,
                                                                                 const std::string& target_type,
                                                                                 const AllowList& hosts,
                                                                                 bool credentials);

// A new browser's active page, given what a new tab gets: the session
// setup's replay when one is pending (its request interception carries the
// routes and per-origin headers that outlive a browser), then the network
// controls. A failed replay closes the browser and fails as the controls do.
boost::asio::awaitable<Result<void>> equip_launched_page(DaemonState& state, bool credentials);

// When the browser shows no page: opens one and gives it the session setup
// and the network controls before anything uses it. Fails with the setup's
// message, or as `install_network_controls_or_close`; a page that could not be
// opened is no failure here (the command then finds no page).
boost::asio::awaitable<Result<void>> ensure_equipped_page(DaemonState& state);

// The tracked pages' sessions in page order, each once; the active page's
// without tracked pages; "No active page" when that leaves none.
Result<std::vector<std::string>> network_control_session_ids(const browser::BrowserManager& manager);

}  // namespace corvane::actions

namespace corvane::network {

// Sends every page whose URL has a host the filter refuses to "about:blank";
// replies are not awaited for their outcome.
boost::asio::awaitable<void> sanitize_existing_pages(cdp::CdpClient& client,
                                                     const std::vector<browser::PageInfo>& pages,
                                                     const DomainFilter& filter);

}  // namespace corvane::network
