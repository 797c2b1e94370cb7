#pragma once
// The route commands ("route", "unroute") and the "Fetch.enable" parameters
// every page session gets while routes, per-origin headers, a domain filter
// or credentials need paused requests.

#include <optional>

#include <boost/asio/awaitable.hpp>

#include "cli/src/native/actions/state.hpp"
#include "cli/src/native/actions/tasks/paused_request.hpp"
#include "cli/src/util/json.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::actions {

// `url` (required pattern), `abort`, `resourceType` or `resourceTypes`,
// `response` {status, body, contentType, headers} or a short `body`.
// Appends the route and enables the new patterns on the active page.
// Data: {routed}.
boost::asio::awaitable<Result<Json>> handle_route(DaemonState& state, const Json& command);
// `url` (optional exact pattern; else every route). Data: {unrouted} (the
// pattern or "all").
boost::asio::awaitable<Result<Json>> handle_unroute(DaemonState& state, const Json& command);

// The pattern with every run of "*" made one "*", as the browser's own
// pattern matching wants it.
std::string collapse_wildcards(std::string_view pattern);

// The command's mock response: `response` when present and not null, else a
// text `body` alone, else none.
std::optional<network::RouteResponse> parse_route_response(const Json& command);

// The resource types of a route command: `resourceType`, else
// `resourceTypes`; an array's non-empty texts, or a text split at "," and
// trimmed; empty for every type.
std::vector<std::string> route_resource_types(const Json& command);

// One {"urlPattern"} per route, wildcards collapsed, in list order, and the
// catch-all "*" after them when `pause_everything` and no route is "*".
Json fetch_patterns(const std::vector<network::RouteEntry>& routes, bool pause_everything);
// {"patterns"}, and "handleAuthRequests" true with `handle_auth`.
Json fetch_enable_params(Json patterns, bool handle_auth);

// The patterns of the session's routes, with the catch-all while a domain
// filter, per-origin headers or credentials are in force.
boost::asio::awaitable<Json> build_fetch_patterns(DaemonState& state);
// The "Fetch.enable" parameters for those patterns, asking for challenges
// while credentials are set.
boost::asio::awaitable<Json> build_fetch_enable_params(Json patterns, DaemonState& state);

}  // namespace corvane::actions
