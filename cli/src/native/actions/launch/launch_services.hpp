#pragma once
// What a launch needs of the network and saved-state subsystems once a
// browser is attached: the session's allowed hosts, the network controls of
// the new browser, and saved state loaded into it.

#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "cli/src/util/result.hpp"

namespace corvane::cdp {
class CdpClient;
struct LaunchOptions;
}

namespace corvane::actions {

struct DaemonState;

// A copy of the domain filter's hosts; empty without a filter.
boost::asio::awaitable<std::vector<std::string>> current_allowed_domains(DaemonState& state);

// Keeps the launch's proxy user name and password for the proxy's
// challenges (and drops those of an earlier launch); true when the options
// carried them.
boost::asio::awaitable<bool> store_proxy_credentials(DaemonState& state, const cdp::LaunchOptions& options);

// Whether the session answers authentication challenges: credentials of the
// server or of the proxy are set.
boost::asio::awaitable<bool> holds_auth_credentials(DaemonState& state);

// Loading saved state would replay its origins past the allowed hosts: with
// a domain filter that lists any host, "--allowed-domains is not supported
// with {label} because loading state replays saved origins".
boost::asio::awaitable<Result<void>> ensure_state_replay_supported_by_active_domain_filter(DaemonState& state,
                                                                                          std::string label);

// "--allowed-domains is not supported with direct-page browser providers ...".
std::string direct_page_allowed_domains_error();

// The allowed-host script (with a non-empty list), then request
// interception, on one page session.
boost::asio::awaitable<Result<void>> install_network_controls_for_session(cdp::CdpClient& client,
                                                                          std::string session,
                                                                          const std::vector<std::string>& hosts,
                                                                          bool credentials);

// With a domain filter or `auth_credentials` (the caller knows credentials of
// the server or of the proxy are set): request interception (with
// authentication when credentials are set) on every page of the browser.
// On failure the browser is closed and "Failed to install browser network
// controls: {}" returned.
boost::asio::awaitable<Result<void>> install_network_controls_or_close(DaemonState& state,
                                                                       bool auth_credentials);

// The newest automatic state file of the restore key, loaded into the new
// browser; the outcome is recorded in `restore_status`.
boost::asio::awaitable<void> try_auto_restore_state(DaemonState& state);

// Loads a storage-state file into the running browser's active page and
// records it (`mark_explicit_storage_state_loaded`); nothing without a path,
// a browser or an active page. Refused under a domain filter.
boost::asio::awaitable<Result<void>> load_storage_state(DaemonState& state, std::optional<std::string> path);

// Loads a storage-state file into the browser, the outcome dropped: the
// browser stays whatever the file held.
boost::asio::awaitable<void> try_load_storage_state(DaemonState& state, std::optional<std::string> path);

// Loads a storage-state file into the browser; on failure the launch is
// rolled back and the text returned.
boost::asio::awaitable<Result<void>> load_storage_state_or_rollback(DaemonState& state,
                                                                    std::optional<std::string> path);

}  // namespace corvane::actions
