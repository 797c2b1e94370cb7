#pragma once
// AWS Bedrock AgentCore browsers: a session started with a signed request, its
// automation stream reached through a signed WebSocket upgrade, stopped at
// close. The session handle carries the browser id and region the session
// runs on, so a close stops exactly that session.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "cli/src/native/providers/provider_connection.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::runtime { class Runtime; }

namespace corvane::providers::agentcore {

// AGENTCORE_REGION, AWS_REGION, AWS_DEFAULT_REGION (the first set) or
// "us-east-1"; AGENTCORE_BROWSER_ID or "aws.browser.v1";
// AGENTCORE_SESSION_TIMEOUT or 3600; AGENTCORE_PROFILE_ID when non-empty.
struct AgentCoreSettings {
  std::string region;
  std::string browser_id;
  std::uint64_t session_timeout = 3600;
  std::optional<std::string> profile_id;
  static AgentCoreSettings from_env();
};

// The service's address in `region` (CORVANE_AGENTCORE_BASE_URL in tests).
std::string endpoint(std::string_view region);
// The console page that shows the session live.
std::string live_view_url(std::string_view region, std::string_view browser_id, std::string_view session_id);

// Starts a session, prints "Session: {}" and "Live View: {}" on standard
// error, and signs the upgrade of its automation stream (`ws_headers`).
boost::asio::awaitable<Result<ProviderConnection>> connect(runtime::Runtime& runtime);
// Stops the session of a handle made by `connect`; failures are dropped.
boost::asio::awaitable<void> close_session(runtime::Runtime& runtime, std::string handle);

}  // namespace corvane::providers::agentcore
