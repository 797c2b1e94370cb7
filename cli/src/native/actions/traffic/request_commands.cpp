#include "cli/src/native/actions/traffic/request_commands.hpp"

#include <charconv>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cli/src/native/actions/traffic/response_buffers.hpp"
#include "cli/src/native/browser/time_limit.hpp"
#include "cli/src/runtime/deadline.hpp"
#include "cli/src/util/text.hpp"

namespace corvane::actions {

using boost::asio::awaitable;

namespace {

// An optional "+" or "-", then decimal digits only, within 64 signed bits.
std::optional<std::int64_t> parse_int64(std::string_view text) {
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-')) return std::nullopt;
  }
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  auto [at, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || at != end || text.empty()) return std::nullopt;
  return value;
}

// The filters of "requests"; a key whose value is not text is absent.
struct RequestFilter {
  const std::string* url = nullptr;
  std::vector<std::string> types;  // lower case
  const std::string* method = nullptr;
  const std::string* status = nullptr;

  explicit RequestFilter(const Json& command)
      : url(json::text_member(command, "filter")),
        method(json::text_member(command, "method")),
        status(json::text_member(command, "status")) {
    if (const std::string* type = json::text_member(command, "type")) {
      std::string_view rest = *type;
      for (;;) {
        const auto comma = rest.find(',');
        types.push_back(util::ascii_lower(util::trim(rest.substr(0, comma))));
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
      }
    }
  }

  bool passes(const TrackedRequest& request) const {
    if (url && !url->empty() && request.url.find(*url) == std::string::npos) return false;
    if (!types.empty() && std::ranges::find(types, util::ascii_lower(request.resourceType)) == types.end())
      return false;
    if (method && !util::ascii_iequals(request.method, *method)) return false;
    if (status && !matches_status_filter(request.status, *status)) return false;
    return true;
  }
};

awaitable<void> start_tracking(DaemonState& state) {
  state.request_tracking = true;
  state.watch_traffic();
  auto refreshing = state.refresh_active_iframe_sessions();
  co_await std::move(refreshing);
  if (!state.browser) co_return;
  auto session = state.browser->active_session_id();
  if (!session) co_return;
  auto enabling = state.browser->client->send_command("Network.enable", std::nullopt, *session);
  (void)co_await std::move(enabling);
}

// The response the command waits for, once its body has loaded (or failed
// to load: the body's read then tells the browser's reason), or once the
// browser gave its body before any end of loading was seen.
struct AwaitedResponse {
  std::string request_id;
  std::int64_t status = 0;
  Json headers = Json::object();
  std::optional<Json> body;  // the reply of "Network.getResponseBody"
};

// How often the body of a matched response is asked for while its loading
// has not ended: a body that the page never reads, of a response the browser
// may not store ("Cache-Control: no-store"), never ends loading, yet the
// browser holds it whole outside the renderer once it has arrived.
constexpr auto kBodyPoll = std::chrono::milliseconds(100);

bool from_session(const cdp::CdpEvent& event, const std::string& session_id) {
  return event.session_id && *event.session_id == session_id;
}

bool ends_loading(const cdp::CdpEvent& event, const std::string& request_id) {
  if (event.method != "Network.loadingFinished" && event.method != "Network.loadingFailed") return false;
  const std::string* id = json::text_member(event.params, "requestId");
  return id && *id == request_id;
}

awaitable<Result<Json>> get_response_body(cdp::CdpClient& client, const std::string& request_id,
                                          const std::string& session_id) {
  Json params{{"requestId", request_id}};
  auto fetching = client.send_command("Network.getResponseBody", std::move(params), session_id);
  co_return co_await std::move(fetching);
}

// Bodies kept by the browser outside the renderer, as the HAR capture's
// buffers, or no longer. Best effort: a browser without them still gives the
// bodies whose loading ends.
awaitable<void> keep_bodies_outside_renderer(cdp::CdpClient& client, const std::string& session_id, bool keep) {
  auto params = keep ? std::optional<Json>(response_buffer_limits()) : std::nullopt;
  auto configuring = client.send_command("Network.configureDurableMessages", std::move(params), session_id);
  (void)co_await std::move(configuring);
}

// The next event of the subscription; falling behind only skips events.
awaitable<Result<cdp::SharedEvent>> next_event(cdp::EventSubscription& events) {
  for (;;) {
    auto received = co_await events.receive();
    if (received) co_return std::move(*received);
    if (received.error().closed()) co_return fail("Event stream closed");
  }
}

awaitable<Result<AwaitedResponse>> match_response(cdp::EventSubscription& events, const std::string& session_id,
                                                  const std::string& url) {
  for (;;) {
    auto receiving = next_event(events);
    auto received = co_await std::move(receiving);
    if (!received) co_return fail(std::move(received.error()));
    const cdp::CdpEvent& event = **received;
    if (event.method != "Network.responseReceived" || !from_session(event, session_id)) continue;
    const Json* response = json::member(event.params, "response");
    const std::string* response_url = response ? json::text_member(*response, "url") : nullptr;
    if (!response_url || response_url->find(url) == std::string::npos) continue;
    const std::string* request_id = json::text_member(event.params, "requestId");
    if (!request_id) co_return fail("No requestId in response event");
    AwaitedResponse found;
    found.request_id = *request_id;
    if (const Json* status = json::member(*response, "status"); status && status->is_number_integer())
      found.status = status->get<std::int64_t>();
    if (const Json* headers = json::member(*response, "headers")) found.headers = *headers;
    co_return found;
  }
}

awaitable<Result<void>> loading_end(cdp::EventSubscription& events, const std::string& session_id,
                                    const std::string& request_id) {
  for (;;) {
    auto receiving = next_event(events);
    auto received = co_await std::move(receiving);
    if (!received) co_return fail(std::move(received.error()));
    if (from_session(**received, session_id) && ends_loading(**received, request_id)) co_return Result<void>{};
  }
}

// Until the loading ends, the body is asked for at every pause without an end.
awaitable<Result<void>> await_body(cdp::EventSubscription& events, cdp::CdpClient& client,
                                   const std::string& session_id, AwaitedResponse& response) {
  for (;;) {
    auto ending = loading_end(events, session_id, response.request_id);
    auto pausing = browser::with_time_limit(std::move(ending), kBodyPoll);
    if (auto ended = co_await std::move(pausing)) co_return std::move(*ended);
    auto fetching = get_response_body(client, response.request_id, session_id);
    if (auto reply = co_await std::move(fetching)) {
      response.body = std::move(*reply);
      co_return Result<void>{};
    }
  }
}

awaitable<Result<AwaitedResponse>> wait_for_response(cdp::EventSubscription& events, cdp::CdpClient& client,
                                                     std::string session_id, std::string url) {
  auto matching = match_response(events, session_id, url);
  auto matched = co_await std::move(matching);
  if (!matched) co_return matched;
  auto loading = await_body(events, client, session_id, *matched);
  if (auto loaded = co_await std::move(loading); !loaded) co_return fail(std::move(loaded.error()));
  co_return matched;
}

}  // namespace

bool matches_status_filter(std::optional<std::int64_t> status, std::string_view pattern) {
  if (!status) return false;
  const std::string lower = util::ascii_lower(pattern);
  if (auto exact = parse_int64(lower)) return *status == *exact;
  if (lower.size() == 3 && lower[0] >= '0' && lower[0] <= '9' && lower[1] == 'x' && lower[2] == 'x')
    return *status / 100 == lower[0] - '0';
  if (const auto dash = lower.find('-'); dash != std::string::npos) {
    auto low = parse_int64(std::string_view(lower).substr(0, dash));
    auto high = parse_int64(std::string_view(lower).substr(dash + 1));
    return low && high && *low <= *status && *status <= *high;
  }
  return false;
}

awaitable<Result<Json>> handle_requests(DaemonState& state, const Json& command) {
  if (const Json* clear = json::member(command, "clear"); clear && *clear == Json(true)) {
    state.tracked_requests.clear();
    state.request_events_dropped = 0;
    co_return Json{{"cleared", true}};
  }
  if (!state.request_tracking) {
    auto starting = start_tracking(state);
    co_await std::move(starting);
  }
  const RequestFilter filter(command);
  Json requests = Json::array();
  for (const TrackedRequest& request : state.tracked_requests)
    if (filter.passes(request)) requests.push_back(json::to_json(request));
  Json answer{{"requests", std::move(requests)}};
  if (state.request_events_dropped > 0) answer["eventsDropped"] = state.request_events_dropped;
  co_return answer;
}

awaitable<Result<Json>> handle_request_detail(DaemonState& state, const Json& command) {
  const std::string* request_id = json::text_member(command, "requestId");
  if (!request_id) co_return fail("Missing 'requestId' parameter");
  auto found = std::ranges::find(state.tracked_requests, *request_id, &TrackedRequest::requestId);
  if (found == state.tracked_requests.end()) co_return fail("Request not found");
  Json detail = json::to_json(*found);
  auto session = active_page_session(state);
  if (!session) co_return detail;
  auto fetching = get_response_body(*state.browser->client, *request_id, *session);
  auto reply = co_await std::move(fetching);
  if (!reply) co_return detail;
  const std::string* body = json::text_member(*reply, "body");
  const Json* encoded = json::member(*reply, "base64Encoded");
  const std::size_t length = body ? body->size() : 0;
  if (encoded && *encoded == Json(true)) detail["responseBody"] = fmt::format("[base64, {} chars]", length);
  else detail["responseBody"] = body ? *body : std::string();
  co_return detail;
}

awaitable<Result<Json>> handle_responsebody(DaemonState& state, const Json& command) {
  if (!state.browser) co_return fail("Browser not launched");
  auto session = state.browser->active_session_id();
  if (!session) co_return fail(std::move(session.error()));
  const std::string* url = json::text_member(command, "url");
  if (!url) co_return fail("Missing 'url' parameter");
  const std::uint64_t limit = state.timeout_ms(command);
  const std::shared_ptr<cdp::CdpClient> client = state.browser->client;
  auto events = client->subscribe();
  auto keeping = keep_bodies_outside_renderer(*client, *session, true);
  co_await std::move(keeping);
  auto response_wait = wait_for_response(events, *client, *session, *url);
  auto waiting = browser::with_time_limit(std::move(response_wait), runtime::saturating_ms(limit));
  auto waited = co_await std::move(waiting);
  auto releasing = keep_bodies_outside_renderer(*client, *session, false);
  co_await std::move(releasing);
  if (!waited) co_return fail(fmt::format("Timeout waiting for response matching '{}'", *url));
  if (!*waited) co_return fail(std::move(waited->error()));
  AwaitedResponse response = std::move(**waited);
  if (!response.body) {
    auto fetching = get_response_body(*client, response.request_id, *session);
    auto reply = co_await std::move(fetching);
    if (!reply) co_return fail(std::move(reply.error()));
    response.body = std::move(*reply);
  }
  const std::string* body = json::text_member(*response.body, "body");
  co_return Json{{"body", body ? *body : std::string()},
                 {"headers", std::move(response.headers)},
                 {"status", response.status}};
}

}  // namespace corvane::actions
