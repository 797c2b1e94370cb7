#pragma once
// The WebMCP context step the dispatcher runs on every response: it enables
// observation of a page session seen for the first time and adds `webmcp`
// to the response's data when the page's tools changed since the last report.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "cli/src/native/actions/state.hpp"
#include "cli/src/native/network/domain_filter.hpp"
#include "cli/src/native/webmcp/runtime_state.hpp"

namespace corvane::actions {

// False for "webmcp_list" and the skip-launch actions other than "launch",
// "webmcp_result" and "webmcp_cancel".
bool includes_webmcp_context(std::string_view action);

// Never fails and changes the response only by its data's `webmcp`.
boost::asio::awaitable<void> attach_webmcp_availability(Json& response, std::string_view action, DaemonState& state);

void attach_webmcp_availability_from_tools(Json& response, std::string_view action,
                                           const std::vector<webmcp::ToolRecord>& tools,
                                           const network::DomainFilter* filter, webmcp::RuntimeState& registry,
                                           const std::string& scope);

// Sets the data's `webmcp`, creating the data object; a response or data
// that is no object takes nothing.
void insert_webmcp_context(Json& response, Json context);

}  // namespace corvane::actions
