#pragma once
// Request interception rules and the one answer to a paused request.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "cli/src/native/network/domain_filter.hpp"
#include "cli/src/util/json.hpp"

namespace corvane::cdp { class CdpClient; }

namespace corvane::network {

// A made-up response for matching requests.
struct RouteResponse {
  std::optional<std::uint16_t> status;  // 200 when absent
  std::optional<std::string> body;
  std::optional<std::string> content_type;  // sent before `headers`
  std::optional<std::map<std::string, std::string>> headers;
};

// One interception rule: URL pattern, resource types (empty: all; compared
// ignoring ASCII case), and either abort or a response.
struct RouteEntry {
  std::string url;
  std::vector<std::string> resource_types;
  std::optional<RouteResponse> response;
  bool abort = false;
};

// Extra request headers per origin: origin -> header name -> value.
using OriginHeaders = std::map<std::string, std::map<std::string, std::string>>;

// One "Fetch.requestPaused" event as the resolver needs it.
struct FetchPausedRequest {
  std::string request_id;
  std::string url;
  std::string resource_type;
  std::string session_id;  // empty: browser level
  std::optional<json::Json> request_headers;
};

// Byte-wise, case-sensitive: "*" matches any run, a pattern without "*" is
// a substring test, anchored at the ends the pattern does not open with "*".
bool route_url_matches(std::string_view pattern, std::string_view url);

// Sends the one answer to a paused request on its session: the domain filter
// first, then the first matching route, then the origin's extra headers,
// else a plain continue. Send failures are dropped.
boost::asio::awaitable<void> resolve_fetch_paused(cdp::CdpClient& client, const DomainFilter* filter,
                                                  const std::vector<RouteEntry>& routes,
                                                  const OriginHeaders& origin_headers,
                                                  const FetchPausedRequest& request);

}  // namespace corvane::network
