#pragma once
// WebMCP observation of the active page and the steps the WebMCP commands
// share: the page context, the tool collection from the browser.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "cli/src/native/actions/state.hpp"
#include "cli/src/native/webmcp/runtime_state.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::cdp { class CdpClient; }

namespace corvane::actions {

// The session runs the "chrome" engine without a WebDriver backend.
bool chrome_backend(const DaemonState& state);
// WebMCP observation runs: on such a backend with the WebMCP switch on.
bool webmcp_observed(const DaemonState& state);

// Reads the active page's frame tree, records its frames' origins and
// enables the WebMCP domain, within one second, once per page session: the
// outcome is recorded under the session and given again on later calls.
// Fails with "WebMCP observation disabled", "WebMCP observation timed out",
// "Browser not launched", the active-page failure or the protocol failure.
boost::asio::awaitable<Result<void>> enable_webmcp_events(DaemonState& state);

// The active page's scope, the protocol client and the page's origin.
struct PageContext {
  std::string scope;
  std::shared_ptr<cdp::CdpClient> client;
  std::string origin;
};

// Fails with the "webmcp_unsupported" message on another backend, "Browser
// not launched", the active page's failures or the domain filter's.
boost::asio::awaitable<Result<PageContext>> webmcp_page_context(DaemonState& state);

// Brings the active page's tools up to date from the browser (frame tree,
// `WebMCP.enable`, 250 ms of tool events) and returns them, sorted; fails
// with the page's tool error or the filter's message for a tool's origin.
boost::asio::awaitable<Result<std::vector<webmcp::ToolRecord>>> collect_webmcp_tools(DaemonState& state);

// The frame tree's origins, a frame before its children: recorded in the
// registry, or gathered into the map.
void update_origins(webmcp::RuntimeState& registry, const std::string& scope, const Json& node);
void collect_origins(const Json& node, std::map<std::string, std::string>& origins);

}  // namespace corvane::actions
