/*
 * Opens and closes a remote browser session over signed requests. connect gathers settings and
 * credentials, starts the session, then signs the WebSocket upgrade and returns it with a JSON
 * handle. close_session later turns that handle back into the identifiers that the stop request
 * needs. Once the start has succeeded, a failure to sign the upgrade stops the session before the
 * error is returned.
 */
#include "cli/src/native/providers/agentcore/agentcore.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "cli/src/native/providers/agentcore/aws_credentials.hpp"
#include "cli/src/native/providers/agentcore/sigv4.hpp"
#include "cli/src/native/providers/cloud_request.hpp"
#include "cli/src/native/providers/settings.hpp"
#include "cli/src/util/crypto.hpp"

namespace corvane::providers::agentcore {

namespace {

using boost::asio::awaitable;
using json::Json;

// {"browserId", "region", "sessionId"}: what a close needs.
struct SessionHandle {
  // connect writes these fields as JSON and close_session reads them back, so both directions
  // depend on the one record below.
  std::string browserId;
  std::string region;
  std::string sessionId;
  static constexpr auto json_record() {
    return json::record("SessionHandle", json::field("browserId", &SessionHandle::browserId),
                        json::field("region", &SessionHandle::region),
                        json::field("sessionId", &SessionHandle::sessionId));
  }
};

// The browser identifier is percent-encoded so that a reserved character in it cannot split or end
// the path segment.
std::string session_path(std::string_view browser_id, std::string_view action) {
  return fmt::format("/browsers/{}/sessions/{}", percent_encode(browser_id), action);
}

// "corvane-" and 8 random lower-case hexadecimal digits.
Result<std::string> session_name() {
  auto bytes = util::random_bytes(4);
  if (!bytes) return fail(std::move(bytes.error()));
  std::string name = "corvane-";
  // Two digits per byte, with a leading zero kept: the bytes 10, 255, 0 and 27 give
  // "corvane-0aff001b".
  for (unsigned char byte : *bytes) name += fmt::format("{:02x}", byte);
  return name;
}

// The upgrade goes to the service's host over ws or wss, as its requests go
// over http or https.
std::string websocket_url(std::string_view base, std::string_view path) {
  // Only the scheme and its colon are cut, 6 characters here and 5 below, so the slashes and the
  // host carry over unchanged.
  if (base.starts_with("https:")) return fmt::format("wss:{}{}", base.substr(6), path);
  if (base.starts_with("http:")) return fmt::format("ws:{}{}", base.substr(5), path);
  return fmt::format("{}{}", base, path);
}

// Returns nothing: a failure to get credentials or to sign ends it silently, as its callers have
// no use for the error. The session is taken by value, so the coroutine owns its strings across
// each suspension.
awaitable<void> stop(runtime::Runtime& runtime, SessionHandle session) {
  // The handle holds no credentials, so they are obtained anew for each stop.
  auto credentials_op = get_aws_credentials(runtime);
  auto credentials = co_await std::move(credentials_op);
  if (!credentials) co_return;
  http::Request request;
  request.method = "PUT";
  request.url = endpoint(session.region) + session_path(session.browserId, "stop");
  Json body = Json::object();
  body["sessionId"] = session.sessionId;
  request.body = json::dump(body);
  // The signature covers the method, the URL and the body, so none of them may change between here
  // and the send.
  auto headers = sign_request(request.method, request.url, session.region, request.body, *credentials,
                              std::chrono::system_clock::now());
  if (!headers) co_return;
  request.headers = std::move(*headers);
  auto release = send_release(std::move(request));
  co_await std::move(release);
}

}  // namespace

AgentCoreSettings AgentCoreSettings::from_env() {
  AgentCoreSettings settings;
  // The first of these variables that is set decides the region, the service's own before the
  // general AWS ones.
  auto region = setting("AGENTCORE_REGION");
  if (!region) region = setting("AWS_REGION");
  if (!region) region = setting("AWS_DEFAULT_REGION");
  settings.region = region.value_or("us-east-1");
  settings.browser_id = setting("AGENTCORE_BROWSER_ID").value_or("aws.browser.v1");
  settings.session_timeout = u64_setting("AGENTCORE_SESSION_TIMEOUT", 3600);
  // An empty profile counts as unset, so connect then sends no profile configuration.
  if (auto profile = setting("AGENTCORE_PROFILE_ID"); profile && !profile->empty()) settings.profile_id = profile;
  return settings;
}

// Start, stop and upgrade all build on this base; the stop passes the region stored in the handle,
// not the one currently set.
std::string endpoint(std::string_view region) {
  return service_base_url("CORVANE_AGENTCORE_BASE_URL", fmt::format("https://bedrock-agentcore.{}.amazonaws.com", region));
}

std::string live_view_url(std::string_view region, std::string_view browser_id, std::string_view session_id) {
  return fmt::format("https://{}.console.aws.amazon.com/bedrock-agentcore/browser/{}/session/{}#", region, browser_id,
                     session_id);
}

awaitable<Result<ProviderConnection>> connect(runtime::Runtime& runtime) {
  const AgentCoreSettings settings = AgentCoreSettings::from_env();
  const std::string base = endpoint(settings.region);
  // Made before anything is sent, so a failure of the random source leaves no session behind.
  auto name = session_name();
  if (!name) co_return fail(std::move(name.error()));
  Json body = Json::object();
  body["name"] = std::move(*name);
  body["sessionTimeoutSeconds"] = settings.session_timeout;
  if (settings.profile_id) {
    Json profile = Json::object();
    profile["profileIdentifier"] = *settings.profile_id;
    body["profileConfiguration"] = std::move(profile);
  }

  auto credentials_op = get_aws_credentials(runtime);
  auto credentials = co_await std::move(credentials_op);
  if (!credentials) co_return fail(std::move(credentials.error()));
  http::Request request;
  request.method = "PUT";
  request.url = base + session_path(settings.browser_id, "start");
  request.body = json::dump(body);
  // Signed over the very string that is sent as the body; serialising again after signing could
  // break the match.
  auto signed_start = sign_request(request.method, request.url, settings.region, request.body, *credentials,
                                   std::chrono::system_clock::now());
  if (!signed_start) co_return fail(std::move(signed_start.error()));
  request.headers = std::move(*signed_start);
  auto sending = request_json("AgentCore", std::move(request));
  auto reply = co_await std::move(sending);
  if (!reply) co_return fail(std::move(reply.error()));

  const std::string* session_id = json::text_member(*reply, "sessionId");
  if (!session_id) co_return fail("AgentCore response missing sessionId");
  const std::string* reply_browser = json::text_member(*reply, "browserIdentifier");
  // The browser identifier in the reply wins over the configured one, and from here on the stream
  // path, the live view and the stop all use this handle.
  SessionHandle session{reply_browser ? *reply_browser : settings.browser_id, settings.region, *session_id};
  const std::string live_view = live_view_url(session.region, session.browserId, session.sessionId);
  // Printed to standard error, leaving standard output to the command's result, and before the
  // upgrade is signed, so the identifier is visible even if that step fails.
  fmt::print(stderr, "Session: {}\nLive View: {}\n", session.sessionId, live_view);
  std::fflush(stderr);

  const std::string automation_path =
      fmt::format("/browser-streams/{}/sessions/{}/automation", session.browserId, session.sessionId);
  // A WebSocket upgrade is a GET without a body, hence no payload is passed. The signed URL keeps
  // the http or https scheme; only the connection's URL below is switched to ws or wss, with the
  // same host and path.
  auto signed_upgrade = sign_request("GET", base + automation_path, session.region, std::nullopt, *credentials,
                                     std::chrono::system_clock::now());
  if (!signed_upgrade) {
    // The remote session is already running, and the caller gets no handle on this path, so it has
    // to be stopped here. The signing error is still what the caller receives, whatever the stop
    // does.
    auto stopping = stop(runtime, session);
    co_await std::move(stopping);
    co_return fail(std::move(signed_upgrade.error()));
  }

  ProviderConnection connection;
  connection.ws_url = websocket_url(base, automation_path);
  connection.ws_headers = std::move(*signed_upgrade);
  connection.agentcore_session.emplace(session.sessionId, live_view);
  // This text is the handle that close_session parses.
  connection.session = ProviderSession{"agentcore", json::dump(json::to_json(session))};
  co_return connection;
}

awaitable<void> close_session(runtime::Runtime& runtime, std::string handle) {
  auto session = json::from_text<SessionHandle>(handle);
  // A handle that does not parse names no session to stop, so the close ends quietly.
  if (!session) co_return;
  auto stopping = stop(runtime, std::move(*session));
  co_await std::move(stopping);
}

}  // namespace corvane::providers::agentcore
