#include "cli/src/native/actions/network/routes.hpp"

#include "cli/src/native/actions/launch/launch_services.hpp"
#include "cli/src/util/text.hpp"

namespace corvane::actions {

using boost::asio::awaitable;
using json::member;
using json::text_member;

namespace {

void add_types_from(const Json& value, std::vector<std::string>& types) {
  if (value.is_array()) {
    for (const auto& item : value)
      if (item.is_string() && !item.get_ref<const std::string&>().empty()) types.push_back(item.get<std::string>());
  } else if (value.is_string()) {
    std::string_view text = value.get_ref<const std::string&>();
    for (std::size_t start = 0; start <= text.size();) {
      std::size_t comma = text.find(',', start);
      if (comma == std::string_view::npos) comma = text.size();
      auto piece = util::trim(text.substr(start, comma - start));
      if (!piece.empty()) types.emplace_back(piece);
      start = comma + 1;
    }
  }
}

// Enables the current patterns on the active page, or turns interception
// off there when nothing needs it.
awaitable<Result<void>> update_active_interception(DaemonState& state, const std::string& session) {
  auto building = build_fetch_patterns(state);
  Json patterns = co_await std::move(building);
  Result<Json> sent;
  if (patterns.empty()) {
    auto disabling = state.browser->client->send_command("Fetch.disable", std::nullopt, session);
    sent = co_await std::move(disabling);
  } else {
    auto making = build_fetch_enable_params(std::move(patterns), state);
    Json params = co_await std::move(making);
    auto enabling = state.browser->client->send_command("Fetch.enable", std::move(params), session);
    sent = co_await std::move(enabling);
  }
  if (!sent) co_return fail(std::move(sent.error()));
  co_return Result<void>{};
}

}  // namespace

std::string collapse_wildcards(std::string_view pattern) {
  std::string out;
  out.reserve(pattern.size());
  for (char c : pattern)
    if (c != '*' || out.empty() || out.back() != '*') out += c;
  return out;
}

std::vector<std::string> route_resource_types(const Json& command) {
  std::vector<std::string> types;
  const Json* value = member(command, "resourceType");
  if (!value) value = member(command, "resourceTypes");
  if (value) add_types_from(*value, types);
  return types;
}

std::optional<network::RouteResponse> parse_route_response(const Json& command) {
  const Json* response = member(command, "response");
  if (response && !response->is_null()) {
    network::RouteResponse parsed;
    if (const Json* status = member(*response, "status"))
      if (auto code = non_negative_integer(*status)) parsed.status = static_cast<std::uint16_t>(*code & 0xFFFF);
    if (const auto* body = text_member(*response, "body")) parsed.body = *body;
    if (const auto* type = text_member(*response, "contentType")) parsed.content_type = *type;
    if (const Json* headers = member(*response, "headers"); headers && headers->is_object()) {
      std::map<std::string, std::string> kept;
      for (const auto& [name, value] : headers->items())
        if (value.is_string()) kept.emplace(name, value.get<std::string>());
      parsed.headers = std::move(kept);
    }
    return parsed;
  }
  if (const auto* body = text_member(command, "body")) return network::RouteResponse{std::nullopt, *body, {}, {}};
  return std::nullopt;
}

Json fetch_patterns(const std::vector<network::RouteEntry>& routes, bool pause_everything) {
  Json patterns = Json::array();
  bool catch_all = false;
  for (const auto& route : routes) {
    std::string pattern = collapse_wildcards(route.url);
    catch_all = catch_all || pattern == "*";
    patterns.push_back(Json{{"urlPattern", std::move(pattern)}});
  }
  if (pause_everything && !catch_all) patterns.push_back(Json{{"urlPattern", "*"}});
  return patterns;
}

Json fetch_enable_params(Json patterns, bool handle_auth) {
  Json params{{"patterns", std::move(patterns)}};
  if (handle_auth) params["handleAuthRequests"] = true;
  return params;
}

awaitable<Json> build_fetch_patterns(DaemonState& state) {
  auto reading_routes = state.routes->lock.read();
  auto routes_guard = co_await std::move(reading_routes);
  bool pause_everything = false;
  {
    auto reading = state.domain_filter->lock.read();
    auto guard = co_await std::move(reading);
    pause_everything = state.domain_filter->value.has_value();
  }
  if (!pause_everything) {
    auto reading = state.origin_headers->lock.read();
    auto guard = co_await std::move(reading);
    pause_everything = !state.origin_headers->value.empty();
  }
  if (!pause_everything) {
    auto checking = holds_auth_credentials(state);
    pause_everything = co_await std::move(checking);
  }
  co_return fetch_patterns(state.routes->value, pause_everything);
}

awaitable<Json> build_fetch_enable_params(Json patterns, DaemonState& state) {
  auto checking = holds_auth_credentials(state);
  const bool credentials = co_await std::move(checking);
  co_return fetch_enable_params(std::move(patterns), credentials);
}

awaitable<Result<Json>> handle_route(DaemonState& state, const Json& command) {
  auto session = active_page_session(state);
  if (!session) co_return fail(std::move(session.error()));
  const auto* url = text_member(command, "url");
  if (!url) co_return fail("Missing 'url' parameter");
  network::RouteEntry route{*url, route_resource_types(command), parse_route_response(command),
                            member(command, "abort") && *member(command, "abort") == Json(true)};
  {
    auto writing = state.routes->lock.write();
    auto guard = co_await std::move(writing);
    state.routes->value.push_back(std::move(route));
  }
  auto updating = update_active_interception(state, *session);
  if (auto updated = co_await std::move(updating); !updated) co_return fail(std::move(updated.error()));
  co_return Json{{"routed", *url}};
}

awaitable<Result<Json>> handle_unroute(DaemonState& state, const Json& command) {
  auto session = active_page_session(state);
  if (!session) co_return fail(std::move(session.error()));
  const auto* url = text_member(command, "url");
  {
    auto writing = state.routes->lock.write();
    auto guard = co_await std::move(writing);
    if (url) std::erase_if(state.routes->value, [&](const network::RouteEntry& route) { return route.url == *url; });
    else state.routes->value.clear();
  }
  auto updating = update_active_interception(state, *session);
  if (auto updated = co_await std::move(updating); !updated) co_return fail(std::move(updated.error()));
  co_return Json{{"unrouted", url ? *url : std::string("all")}};
}

}  // namespace corvane::actions
