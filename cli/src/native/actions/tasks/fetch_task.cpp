#include "cli/src/native/actions/tasks/fetch_task.hpp"

#include <array>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "cli/src/native/actions/tasks/network_controls.hpp"
#include "cli/src/native/browser/own_targets.hpp"
#include "cli/src/native/browser/targets.hpp"
#include "cli/src/native/cdp/client.hpp"
#include "cli/src/native/cdp/types.hpp"
#include "cli/src/runtime/runtime.hpp"

namespace corvane::actions {

namespace {

using json::member;

using boost::asio::awaitable;

// What the task holds for its whole life.
struct FetchHandles {
  std::shared_ptr<cdp::CdpClient> client;
  SharedLocked<std::optional<network::DomainFilter>> domain_filter;
  SharedLocked<std::vector<network::RouteEntry>> routes;
  SharedLocked<network::OriginHeaders> origin_headers;
  SharedLocked<std::optional<HttpCredentials>> http_credentials;
  SharedLocked<std::optional<HttpCredentials>> proxy_credentials;
  recording::SharedCaptureSlot capture;
};

// The controls an attached target needs, read once per attachment.
struct Controls {
  std::optional<std::vector<std::string>> hosts;  // with a domain filter
  bool credentials = false;
  bool needed() const { return hosts || credentials; }
};

std::string text_or_empty(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

std::optional<std::string> session_of(const std::string& session_id) {
  if (session_id.empty()) return std::nullopt;
  return session_id;
}

bool is_worker(const std::string& type) {
  return type == "worker" || type == "shared_worker" || type == "service_worker";
}

awaitable<void> answer_paused(const FetchHandles& h, const cdp::CdpEvent& event) {
  auto request = paused_request_from_event(event);
  auto filter_read = h.domain_filter->lock.read();
  auto filter_guard = co_await std::move(filter_read);
  auto routes_read = h.routes->lock.read();
  auto routes_guard = co_await std::move(routes_read);
  auto headers_read = h.origin_headers->lock.read();
  auto headers_guard = co_await std::move(headers_read);
  const network::DomainFilter* filter = h.domain_filter->value ? &*h.domain_filter->value : nullptr;
  auto answer = network::resolve_fetch_paused(*h.client, filter, h.routes->value, h.origin_headers->value, request);
  co_await std::move(answer);
}

awaitable<void> answer_auth(const FetchHandles& h, AuthAnswers& answers, const cdp::CdpEvent& event) {
  std::string request_id = text_or_empty(event.params, "requestId");
  std::string session_id = event.session_id.value_or("");
  const Json* challenge = member(event.params, "authChallenge");
  std::string source = challenge ? text_or_empty(*challenge, "source") : std::string();
  // Each set of credentials goes only to its own kind of challenger.
  const SharedLocked<std::optional<HttpCredentials>>* matching = nullptr;
  if (source == "Server") matching = &h.http_credentials;
  if (source == "Proxy") matching = &h.proxy_credentials;

  runtime::AsyncRwLock::ReadGuard guard;
  std::optional<HttpCredentials> credentials;
  if (matching) {
    auto read = (*matching)->lock.read();
    guard = co_await std::move(read);
    credentials = (*matching)->value;
  }
  Json params{{"requestId", request_id},
              {"authChallengeResponse", answers.respond(session_id + '\n' + request_id, credentials)}};
  auto op = h.client->send_command("Fetch.continueWithAuth", std::move(params), session_of(session_id));
  (void)co_await std::move(op);
}

awaitable<Result<void>> send_required(cdp::CdpClient& client, const char* method, const std::string& session) {
  auto op = client.send_command(method, std::nullopt, session);
  auto sent = co_await std::move(op);
  if (!sent) co_return fail(std::move(sent.error()));
  co_return Result<void>{};
}

awaitable<void> send_optional(cdp::CdpClient& client, const char* method, std::optional<Json> params,
                              const std::string& session) {
  auto op = client.send_command(method, std::move(params), session);
  (void)co_await std::move(op);
}

// Domains, nested auto-attach and the network controls of a page or an
// iframe, in the order the browser needs them before the target runs.
awaitable<Result<void>> prepare_frame_target(cdp::CdpClient& client, const std::string& session,
                                             const cdp::TargetInfo& info, const Controls& controls) {
  for (const char* method : {"Page.enable", "Runtime.enable", "Network.enable"}) {
    auto op = send_required(client, method, session);
    auto enabled = co_await std::move(op);
    if (!enabled) co_return enabled;
  }
  co_await send_optional(client, "WebMCP.enable", std::nullopt, session);
  if (info.type == "iframe") {
    co_await send_optional(client, "DOM.enable", std::nullopt, session);
    co_await send_optional(client, "Accessibility.enable", std::nullopt, session);
  }
  Json auto_attach{{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}};
  co_await send_optional(client, "Target.setAutoAttach", std::move(auto_attach), session);
  auto fetch = network::install_domain_filter_fetch(client, session, controls.credentials);
  auto fetched = co_await std::move(fetch);
  if (!fetched) co_return fetched;
  if (controls.hosts && !controls.hosts->empty()) {
    auto script = network::install_domain_filter_script(client, session, *controls.hosts);
    auto installed = co_await std::move(script);
    if (!installed) co_return installed;
  }
  co_return Result<void>{};
}

// What a supported target needs before it runs: nothing without a filter or
// credentials; interception for a service worker; domains and controls for a
// page or an iframe; nothing for other workers.
awaitable<Result<void>> install_controls(cdp::CdpClient& client, const std::string& session,
                                         const cdp::TargetInfo& info, const Controls& controls) {
  if (!controls.needed()) co_return Result<void>{};
  if (info.type == "service_worker") {
    auto op = network::install_domain_filter_fetch(client, session, controls.credentials);
    co_return co_await std::move(op);
  }
  if (is_worker(info.type)) co_return Result<void>{};
  auto op = prepare_frame_target(client, session, info, controls);
  co_return co_await std::move(op);
}

awaitable<Controls> read_controls(const FetchHandles& h) {
  Controls controls;
  {
    auto read = h.domain_filter->lock.read();
    auto guard = co_await std::move(read);
    if (h.domain_filter->value) controls.hosts = h.domain_filter->value->allowed_domains();
  }
  for (const auto* credentials : {&h.http_credentials, &h.proxy_credentials}) {
    auto read = (*credentials)->lock.read();
    auto guard = co_await std::move(read);
    controls.credentials = controls.credentials || (*credentials)->value.has_value();
  }
  co_return controls;
}

awaitable<void> prepare_attached(const FetchHandles& h, const cdp::CdpEvent& event) {
  const Json* session_value = member(event.params, "sessionId");
  if (!session_value || !session_value->is_string()) co_return;
  const std::string session = session_value->get<std::string>();
  std::optional<cdp::TargetInfo> info;
  if (const Json* raw = member(event.params, "targetInfo"))
    if (auto read = json::from_json<cdp::TargetInfo>(*raw)) info = std::move(*read);
  const Json* waiting = member(event.params, "waitingForDebugger");
  const bool paused = waiting && waiting->is_boolean() && waiting->get<bool>();

  if (info && recording::owns_attachment(*h.capture, info->targetId, session)) co_return;
  // A page the engine attached itself is prepared by the code that attached it.
  if (info && !paused && browser::should_track_target(*info)) co_return;

  // Without a filter or credentials a target runs at once: its domains are
  // the event drain's business.
  Result<void> prepared;
  if (info && network::target_supports_network_controls(*info)) {
    auto read = read_controls(h);
    Controls controls = co_await std::move(read);
    auto op = install_controls(*h.client, session, *info, controls);
    prepared = co_await std::move(op);
  }
  if (!prepared) {
    // Neither run without its controls nor left paused: the target is closed.
    fmt::print(stderr, "Failed to apply browser network controls to auto-attached target: {}\n", prepared.error());
    Json target{{"targetId", info->targetId}};
    auto op = h.client->send_command("Target.closeTarget", std::move(target));
    if (auto closed = co_await std::move(op); !closed)
      fmt::print(stderr, "Failed to close auto-attached target {}: {}\n", info->targetId, closed.error());
    co_return;
  }
  auto resume = h.client->send_command_no_wait("Runtime.runIfWaitingForDebugger", std::nullopt, session);
  (void)co_await std::move(resume);
}

awaitable<void> run_fetch_task(FetchHandles h, cdp::SessionEvents events) {
  AuthAnswers answers;
  for (;;) {
    auto next = events.receive();
    auto event = co_await std::move(next);
    if (!event) co_return;  // the connection ended
    const cdp::CdpEvent& e = **event;
    if (browser::is_own_target_event(e)) continue;  // the engine's own pages answer their own requests
    if (e.method == kRequestPaused) {
      co_await answer_paused(h, e);
    } else if (e.method == kAuthRequired) {
      co_await answer_auth(h, answers, e);
    } else if (e.method == kAttachedToTarget) {
      co_await prepare_attached(h, e);
    }
  }
}

}  // namespace

Json AuthAnswers::respond(const std::string& request_key, const std::optional<HttpCredentials>& credentials) {
  if (!credentials) return Json{{"response", "CancelAuth"}};
  const std::size_t digest = std::hash<std::string>{}(credentials->username + '\0' + credentials->password);
  for (const auto& [key, answered] : answered_)
    if (key == request_key && answered == digest) return Json{{"response", "CancelAuth"}};
  answered_.emplace_back(request_key, digest);
  if (answered_.size() > kRemembered) answered_.pop_front();
  return Json{{"response", "ProvideCredentials"},
              {"username", credentials->username},
              {"password", credentials->password}};
}

network::FetchPausedRequest paused_request_from_event(const cdp::CdpEvent& event) {
  network::FetchPausedRequest request;
  request.request_id = text_or_empty(event.params, "requestId");
  request.resource_type = text_or_empty(event.params, "resourceType");
  request.session_id = event.session_id.value_or("");
  if (const Json* inner = member(event.params, "request")) {
    request.url = text_or_empty(*inner, "url");
    if (const Json* headers = member(*inner, "headers"); headers && headers->is_object())
      request.request_headers = *headers;
  }
  return request;
}

void DaemonState::start_fetch_handler() {
  if (auto task = std::exchange(fetch_task, std::nullopt)) task->cancel();
  if (!browser || !browser->client || !runtime) return;
  FetchHandles handles{browser->client,   domain_filter,     routes,         origin_headers,
                       http_credentials, proxy_credentials, capture_session};
  auto events = browser->client->subscribe_methods(
      {std::string(kRequestPaused), std::string(kAuthRequired), std::string(kAttachedToTarget)});
  fetch_task = runtime::spawn(runtime->executor(), run_fetch_task(std::move(handles), std::move(events)));
}

}  // namespace corvane::actions
