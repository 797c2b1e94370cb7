#pragma once
// Network controls on one protocol session: request interception, the
// page-side allowed-host script, extra request headers and offline mode.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "cli/src/util/json.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::cdp {
class CdpClient;
struct TargetInfo;
}  // namespace corvane::cdp

namespace corvane::network {

// The "Fetch.enable" parameters of the catch-all pattern, asking for
// authentication challenges when `handle_auth` is set.
json::Json catch_all_fetch_params(bool handle_auth);

// The "Network.setBlockedURLs" patterns that let a worker reach the listed
// hosts ("*.example.com" also example.com itself) on any scheme and port, and
// block every other http, https, ws and wss address.
json::Json worker_block_patterns(const std::vector<std::string>& hosts);

// The failure of the filter script's evaluation reply: "Failed to apply
// domain filter to the current execution context: {}"; none when it ran.
std::optional<std::string> script_failure(const json::Json& reply);

// "Fetch.enable" with the catch-all pattern on the session, asking for
// authentication challenges when `handle_auth` is set.
boost::asio::awaitable<Result<void>> install_domain_filter_fetch(cdp::CdpClient& client, std::string session_id,
                                                                 bool handle_auth);

// Registers the script for new documents of the session and runs it in the
// current one. Fails with the command's failure or "Failed to apply domain
// filter to the current execution context: {}".
boost::asio::awaitable<Result<void>> install_domain_filter_script(cdp::CdpClient& client, std::string session_id,
                                                                  const std::vector<std::string>& hosts);

// "Network.setExtraHTTPHeaders" with the map (an empty map clears them).
boost::asio::awaitable<Result<void>> set_extra_headers(cdp::CdpClient& client, std::string session_id,
                                                       const std::map<std::string, std::string>& headers);

// "Network.emulateNetworkConditions": offline or not, no latency, no
// throughput limits.
boost::asio::awaitable<Result<void>> set_offline(cdp::CdpClient& client, std::string session_id, bool offline);

// Iframes, tracked pages, the browser's start pages (whatever they show)
// and the three worker kinds.
bool target_supports_network_controls(const cdp::TargetInfo& info);

// The text of a "Runtime.evaluate" reply's `exceptionDetails`.
std::string exception_text(const json::Json& details);

}  // namespace corvane::network
