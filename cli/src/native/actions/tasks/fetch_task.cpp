#include "cli/src/native/actions/tasks/fetch_task.hpp"

#include <array>
#include <cstdio>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "cli/src/native/actions/network/network_install.hpp"
#include "cli/src/native/actions/tasks/network_controls.hpp"
#include "cli/src/native/browser/own_targets.hpp"
#include "cli/src/native/browser/targets.hpp"
#include "cli/src/native/cdp/client.hpp"
#include "cli/src/native/cdp/types.hpp"
#include "cli/src/native/network/filter_script.hpp"
#include "cli/src/runtime/all_at_once.hpp"
#include "cli/src/runtime/runtime.hpp"
#include "cli/src/runtime/task.hpp"

namespace corvane::actions {

namespace {

using json::member;

using boost::asio::awaitable;

constexpr std::string_view kResume = "Runtime.runIfWaitingForDebugger";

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

// One command of a target's preparation; a failure of a required one fails it.
struct Step {
  std::string method;
  std::optional<Json> params;
  bool required = true;
};

awaitable<Result<Json>> send_step(cdp::CdpClient& client, Step step, std::string session) {
  if (step.method == kResume) {
    auto op = client.send_command_no_wait(std::move(step.method), std::nullopt, std::move(session));
    auto sent = co_await std::move(op);
    if (!sent) co_return fail(std::move(sent.error()));
    co_return Json::object();
  }
  auto op = client.send_command(std::move(step.method), std::move(step.params), std::move(session));
  co_return co_await std::move(op);
}

// Domains, nested auto-attach and the network controls of a page or an
// iframe, then its resume; `evaluation` is set to the filter script's run in
// the current document.
std::vector<Step> frame_target_steps(const cdp::TargetInfo& info, const Controls& controls,
                                     std::optional<std::size_t>& evaluation) {
  std::vector<Step> steps;
  for (const char* method : {"Page.enable", "Runtime.enable", "Network.enable"})
    steps.push_back(Step{method, std::nullopt, true});
  steps.push_back(Step{"WebMCP.enable", std::nullopt, false});
  if (info.type == "iframe") {
    steps.push_back(Step{"DOM.enable", std::nullopt, false});
    steps.push_back(Step{"Accessibility.enable", std::nullopt, false});
  }
  Json auto_attach{{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}};
  steps.push_back(Step{"Target.setAutoAttach", std::move(auto_attach), false});
  steps.push_back(Step{"Fetch.enable", network::catch_all_fetch_params(!controls.hosts || controls.credentials), true});
  if (controls.hosts && !controls.hosts->empty()) {
    std::string script = network::domain_filter_script(*controls.hosts);
    steps.push_back(Step{"Page.addScriptToEvaluateOnNewDocument", Json{{"source", script}}, true});
    evaluation = steps.size();
    steps.push_back(Step{"Runtime.evaluate", Json{{"expression", std::move(script)}}, true});
  }
  steps.push_back(Step{std::string(kResume), std::nullopt, true});
  return steps;
}

// The steps are written at once: a page that waits for the debugger may
// hold its renderer (an opener's popup shares it), which then answers
// nothing before the resume. The session takes them in order, so the
// interception is in place before the target runs. A target held at its
// start has no document to run the script in yet: its first one gets the
// script registered for new documents, so only a script that throws counts.
awaitable<Result<void>> prepare_frame_target(cdp::CdpClient& client, const std::string& session,
                                             const cdp::TargetInfo& info, const Controls& controls, bool held) {
  std::optional<std::size_t> evaluation;
  std::vector<Step> steps = frame_target_steps(info, controls, evaluation);
  if (evaluation && held) steps[*evaluation].required = false;
  auto sending = runtime::all_at_once<Result<Json>>(
      steps.size(), [&](std::size_t i) { return send_step(client, steps[i], session); });
  auto replies = co_await std::move(sending);
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (i == evaluation && replies[i] && *replies[i])
      if (auto thrown = network::script_failure(**replies[i])) co_return fail(std::move(*thrown));
    if (!steps[i].required) continue;
    if (!replies[i]) co_return fail("the preparation was interrupted");
    if (!*replies[i]) {
      // A running page that navigated meanwhile: the document the script was
      // for has gone, and the next one got it at its start.
      if (i == evaluation && cdp::navigated_away(replies[i]->error())) continue;
      co_return fail(std::move(replies[i]->error()));
    }
  }
  co_return Result<void>{};
}

// What a supported target needs before it runs: nothing without a filter or
// credentials; a service or shared worker's controls; domains and controls
// for a page or an iframe; nothing for dedicated workers. True when the
// preparation resumed the target itself.
awaitable<Result<bool>> install_controls(cdp::CdpClient& client, const std::string& session,
                                         const cdp::TargetInfo& info, const Controls& controls, bool held) {
  if (!controls.needed()) co_return false;
  if (is_worker(info.type)) {
    auto op = install_worker_network_controls_for_session(client, session, info.type, controls.hosts,
                                                          controls.credentials);
    co_return co_await std::move(op);
  }
  auto op = prepare_frame_target(client, session, info, controls, held);
  if (auto prepared = co_await std::move(op); !prepared) co_return fail(std::move(prepared.error()));
  co_return true;
}

// A target whose controls failed: a frame is cut off from the network (closing
// it would close the tab that holds it); any other target, or a frame that
// cannot be cut off, is closed.
awaitable<void> contain_failed_target(cdp::CdpClient& client, const std::string& session,
                                      const cdp::TargetInfo& info) {
  if (info.type == "iframe") {
    auto cutting = network::set_offline(client, session, true);
    auto cut = co_await std::move(cutting);
    if (cut) co_return;
    fmt::print(stderr, "Failed to cut auto-attached frame {} off the network: {}\n", info.targetId, cut.error());
  }
  Json target{{"targetId", info.targetId}};
  auto op = client.send_command("Target.closeTarget", std::move(target));
  if (auto closed = co_await std::move(op); !closed)
    fmt::print(stderr, "Failed to close auto-attached target {}: {}\n", info.targetId, closed.error());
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
  // A page the engine attached itself is prepared by the code that attached
  // it; the browser's own start page, which that code never takes, here.
  if (info && !paused && browser::should_track_target(*info) && !browser::start_pages().owns_target(info->targetId))
    co_return;

  // Without a filter or credentials a target runs at once: its domains are
  // the event drain's business.
  Result<bool> prepared = false;  // true: already resumed
  if (info && network::target_supports_network_controls(*info)) {
    auto read = read_controls(h);
    Controls controls = co_await std::move(read);
    auto op = install_controls(*h.client, session, *info, controls, paused);
    prepared = co_await std::move(op);
  }
  if (!prepared) {
    // Not left running without its controls, nor paused.
    fmt::print(stderr, "Failed to apply browser network controls to auto-attached target: {}\n", prepared.error());
    auto op = contain_failed_target(*h.client, session, *info);
    co_await std::move(op);
    co_return;
  }
  if (*prepared) co_return;
  auto resume = h.client->send_command_no_wait(std::string(kResume), std::nullopt, session);
  (void)co_await std::move(resume);
}

// One attachment's preparation as a task of its own: a held page's renderer
// may answer it only once the page's first requests, which pause here, are
// answered.
awaitable<void> prepare_attached_task(FetchHandles h, cdp::SharedEvent event) {
  auto preparing = prepare_attached(h, *event);
  co_await std::move(preparing);
}

// The attachments of the workers a browser may stop and start again, by
// session: a restart is prepared as the attachment was.
class RestartableWorkers {
 public:
  void attached(const cdp::SharedEvent& event) {
    const std::string* session = json::text_member(event->params, "sessionId");
    const Json* info = member(event->params, "targetInfo");
    const std::string* type = info ? json::text_member(*info, "type") : nullptr;
    if (session && type && (*type == "service_worker" || *type == "shared_worker")) attachments_[*session] = event;
  }
  void detached(const cdp::CdpEvent& event) {
    if (const std::string* session = json::text_member(event.params, "sessionId")) attachments_.erase(*session);
  }
  // The attachment of the worker that tells its restart; none for another session.
  std::optional<cdp::SharedEvent> restarted(const cdp::CdpEvent& event) const {
    if (!event.session_id) return std::nullopt;
    auto found = attachments_.find(*event.session_id);
    if (found == attachments_.end()) return std::nullopt;
    return found->second;
  }

 private:
  std::unordered_map<std::string, cdp::SharedEvent> attachments_;
};

awaitable<void> run_fetch_task(FetchHandles h, cdp::SessionEvents events) {
  AuthAnswers answers;
  RestartableWorkers workers;
  std::vector<runtime::TaskHandle> preparations;  // cancelled with this task
  const auto executor = co_await boost::asio::this_coro::executor;
  auto prepare = [&](const cdp::SharedEvent& attachment) {
    std::erase_if(preparations, [](const runtime::TaskHandle& task) { return task.finished(); });
    preparations.push_back(runtime::spawn(executor, prepare_attached_task(h, attachment)));
  };
  for (;;) {
    auto next = events.receive();
    auto event = co_await std::move(next);
    if (!event) co_return;  // the connection ended
    // A cancelled task answers nothing more (its browser went, or a task on
    // a new connection took over).
    if ((co_await boost::asio::this_coro::cancellation_state).cancelled() != boost::asio::cancellation_type::none)
      co_return;
    const cdp::CdpEvent& e = **event;
    if (browser::is_own_target_event(e)) continue;  // the engine's own pages answer their own requests
    if (e.method == kRequestPaused) {
      co_await answer_paused(h, e);
    } else if (e.method == kAuthRequired) {
      co_await answer_auth(h, answers, e);
    } else if (e.method == kAttachedToTarget) {
      workers.attached(*event);
      prepare(*event);
    } else if (e.method == kDetachedFromTarget) {
      workers.detached(e);
    } else if (e.method == kTargetReloaded) {
      if (auto attachment = workers.restarted(e)) prepare(*attachment);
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
  const bool startable = browser && browser->client && runtime;
  // A task still answering on this very connection keeps its place: a
  // successor would share its events until the cancellation reached it.
  if (startable && fetch_task && !fetch_task->finished() && fetch_task_client == browser->client.get()) return;
  // The new task's tap comes first, so no event falls between the two tasks.
  cdp::SessionEvents events;
  if (startable)
    events = browser->client->subscribe_methods(
        {std::string(kRequestPaused), std::string(kAuthRequired), std::string(kAttachedToTarget),
         std::string(kDetachedFromTarget), std::string(kTargetReloaded)});
  if (auto task = std::exchange(fetch_task, std::nullopt)) task->cancel();
  if (!startable) return;
  FetchHandles handles{browser->client,   domain_filter,     routes,         origin_headers,
                       http_credentials, proxy_credentials, capture_session};
  fetch_task_client = browser->client.get();
  fetch_task = runtime::spawn(runtime->executor(), run_fetch_task(std::move(handles), std::move(events)));
}

}  // namespace corvane::actions
