#include "cli/src/native/actions/tasks/paused_request.hpp"

#include <fmt/format.h>

#include "cli/src/native/cdp/client.hpp"
#include "cli/src/util/base64.hpp"
#include "cli/src/util/text.hpp"
#include "cli/src/util/url.hpp"

namespace corvane::network {

namespace {

using json::Json;

using util::ascii_iequals;

Json header(std::string name, std::string value) { return Json{{"name", std::move(name)}, {"value", std::move(value)}}; }

bool is_web_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss";
}

// The filter's answer, when it decides the request.
std::optional<std::pair<std::string, Json>> filter_answer(const DomainFilter& filter, const FetchPausedRequest& request) {
  auto parsed = url::parse(request.url);
  if (!parsed) return std::nullopt;
  const bool document = ascii_iequals(request.resource_type, "document");
  Json blocked{{"errorReason", "BlockedByClient"}, {"requestId", request.request_id}};
  if (!is_web_scheme(parsed->scheme)) {
    if (document) return std::pair{std::string("Fetch.failRequest"), std::move(blocked)};
    return std::pair{std::string("Fetch.continueRequest"), Json{{"requestId", request.request_id}}};
  }
  if (!parsed->host || filter.is_allowed(*parsed->host)) return std::nullopt;
  if (!document) return std::pair{std::string("Fetch.failRequest"), std::move(blocked)};
  auto page = fmt::format(
      "<html><body><h1>Blocked</h1><p>Navigation to {} is not allowed by domain filter.</p></body></html>",
      *parsed->host);
  Json fulfil{{"body", util::encode_base64(page)},
              {"requestId", request.request_id},
              {"responseCode", 403},
              {"responseHeaders", Json::array({header("Content-Type", "text/html")})}};
  return std::pair{std::string("Fetch.fulfillRequest"), std::move(fulfil)};
}

bool route_applies(const RouteEntry& route, const FetchPausedRequest& request) {
  if (!route_url_matches(route.url, request.url)) return false;
  if (route.resource_types.empty()) return true;
  for (const auto& type : route.resource_types)
    if (ascii_iequals(type, request.resource_type)) return true;
  return false;
}

std::optional<std::pair<std::string, Json>> route_answer(const std::vector<RouteEntry>& routes,
                                                         const FetchPausedRequest& request) {
  for (const auto& route : routes) {
    if (!route_applies(route, request)) continue;
    if (route.abort)
      return std::pair{std::string("Fetch.failRequest"), Json{{"errorReason", "Failed"}, {"requestId", request.request_id}}};
    if (!route.response) continue;
    const RouteResponse& response = *route.response;
    Json headers = Json::array();
    if (response.content_type) headers.push_back(header("Content-Type", *response.content_type));
    if (response.headers)
      for (const auto& [name, value] : *response.headers) headers.push_back(header(name, value));
    Json fulfil{{"body", util::encode_base64(response.body.value_or(""))},
                {"requestId", request.request_id},
                {"responseCode", response.status.value_or(200)},
                {"responseHeaders", std::move(headers)}};
    return std::pair{std::string("Fetch.fulfillRequest"), std::move(fulfil)};
  }
  return std::nullopt;
}

Json continue_params(const OriginHeaders& origin_headers, const FetchPausedRequest& request) {
  Json params{{"requestId", request.request_id}};
  if (origin_headers.empty()) return params;
  auto parsed = url::parse(request.url);
  if (!parsed) return params;
  auto found = origin_headers.find(url::origin(*parsed));
  if (found == origin_headers.end()) return params;
  const auto& extra = found->second;
  Json headers = Json::array();
  if (request.request_headers) {
    for (const auto& [name, value] : request.request_headers->items()) {  // sorted by name
      if (!value.is_string()) continue;
      bool replaced = false;
      for (const auto& entry : extra) replaced = replaced || ascii_iequals(entry.first, name);
      if (!replaced) headers.push_back(header(name, value.get<std::string>()));
    }
  }
  for (const auto& [name, value] : extra) headers.push_back(header(name, value));
  params["headers"] = std::move(headers);
  return params;
}

}  // namespace

bool route_url_matches(std::string_view pattern, std::string_view url) {
  if (pattern == "*") return true;
  if (pattern.find('*') == std::string_view::npos) return url.find(pattern) != std::string_view::npos;
  std::vector<std::string_view> pieces;
  for (std::size_t start = 0; start <= pattern.size();) {
    std::size_t star = pattern.find('*', start);
    if (star == std::string_view::npos) star = pattern.size();
    if (star > start) pieces.push_back(pattern.substr(start, star - start));
    start = star + 1;
  }
  if (pieces.empty()) return true;
  std::size_t position = 0;
  std::size_t first = 0;
  if (!pattern.starts_with('*')) {
    if (!url.starts_with(pieces[0])) return false;
    position = pieces[0].size();
    first = 1;
  }
  for (std::size_t i = first; i < pieces.size(); ++i) {
    std::size_t found = url.find(pieces[i], position);
    if (found == std::string_view::npos) return false;
    position = found + pieces[i].size();
  }
  return pattern.ends_with('*') || url.ends_with(pieces.back());
}

boost::asio::awaitable<void> resolve_fetch_paused(cdp::CdpClient& client, const DomainFilter* filter,
                                                  const std::vector<RouteEntry>& routes,
                                                  const OriginHeaders& origin_headers,
                                                  const FetchPausedRequest& request) {
  std::optional<std::pair<std::string, Json>> answer;
  if (filter) answer = filter_answer(*filter, request);
  if (!answer) answer = route_answer(routes, request);
  if (!answer) answer = std::pair{std::string("Fetch.continueRequest"), continue_params(origin_headers, request)};
  std::optional<std::string> session;
  if (!request.session_id.empty()) session = request.session_id;
  auto sent = client.send_command(std::move(answer->first), std::move(answer->second), std::move(session));
  (void)co_await std::move(sent);
}

}  // namespace corvane::network
