#pragma once
// The WebMCP commands: "webmcp_list", "webmcp_invoke", "webmcp_result" and
// "webmcp_cancel". Failures are coded messages where the bridge has a code.

#include <cstdint>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "cli/src/native/actions/state.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::actions {

boost::asio::awaitable<Result<Json>> handle_webmcp_list(DaemonState& state, const Json& command);
boost::asio::awaitable<Result<Json>> handle_webmcp_invoke(DaemonState& state, const Json& command);
boost::asio::awaitable<Result<Json>> handle_webmcp_result(DaemonState& state, const Json& command);
boost::asio::awaitable<Result<Json>> handle_webmcp_cancel(DaemonState& state, const Json& command);

// Drains events every 10 ms until the invocation has finished or the wait
// runs out; then asks the browser to cancel it and marks it "timed_out".
boost::asio::awaitable<Result<Json>> wait_for_webmcp_invocation(DaemonState& state, std::string id,
                                                                std::uint64_t wait_ms);

}  // namespace corvane::actions
