#pragma once
// Network controls on one protocol session: request interception and the
// page-side allowed-host script.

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

// "Fetch.enable" with the catch-all pattern on the session, asking for
// authentication challenges when `handle_auth` is set.
boost::asio::awaitable<Result<void>> install_domain_filter_fetch(cdp::CdpClient& client, std::string session_id,
                                                                 bool handle_auth);

// The page script that refuses requests, sockets and workers to hosts
// outside `hosts` (the allowed-host patterns).
std::string domain_filter_script(const std::vector<std::string>& hosts);

// Registers the script for new documents of the session and runs it in the
// current one. Fails with the command's failure or "Failed to apply domain
// filter to the current execution context: {}".
boost::asio::awaitable<Result<void>> install_domain_filter_script(cdp::CdpClient& client, std::string session_id,
                                                                  const std::vector<std::string>& hosts);

// Iframes, tracked pages and the three worker kinds.
bool target_supports_network_controls(const cdp::TargetInfo& info);

// The text of a "Runtime.evaluate" reply's `exceptionDetails`.
std::string exception_text(const json::Json& details);

}  // namespace corvane::network
