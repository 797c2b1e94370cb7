/*
 * Reads the local and session storage of origins by running a page script in a document of each
 * one. For origins that are not open, a target is created, claimed as the engine's own, passed to
 * the inner step and closed again, whether or not that step succeeded. The inner step attaches a
 * session, turns interception on and then navigates to one origin after another, answering the
 * paused requests while it waits for the load event. Once loaded, the script's report is evaluated
 * and parsed into a record. The origins share one event queue, so it is emptied before each
 * navigation.
 */
#include "cli/src/native/state/origin_storage.hpp"

#include <chrono>
#include <optional>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "cli/src/native/browser/own_targets.hpp"
#include "cli/src/native/browser/time_limit.hpp"
#include "cli/src/native/browser/written_together.hpp"
#include "cli/src/native/cdp/client.hpp"
#include "cli/src/native/cdp/types.hpp"
#include "cli/src/native/state/origin_storage.js.hpp"
#include "cli/src/util/url.hpp"

namespace corvane::state {

using boost::asio::awaitable;
using Clock = std::chrono::steady_clock;

namespace {

// Counted anew for each origin, from the moment its wait for the load event starts.
constexpr auto kOriginLimit = std::chrono::seconds(5);
// Restarted by each event received: a page that sends something every second can still use the
// whole origin limit.
constexpr auto kSilenceLimit = std::chrono::seconds(2);

// A missing key, a value that is no array and a list that fails to read all give an empty list, so
// one bad area does not cost the other area or the record.
std::vector<StorageEntry> entries_or_empty(const Json& report, std::string_view key) {
  const Json* list = json::member(report, key);
  if (!list || !list->is_array()) return {};
  auto read = json::from_json<std::vector<StorageEntry>>(*list);
  return read ? std::move(*read) : std::vector<StorageEntry>{};
}

// Answers the target's requests until its page has loaded: true, or false
// once the origin's time or a silence of 2 s ran out.
awaitable<bool> await_load(cdp::CdpClient& client, const std::string& session, cdp::SessionEvents& events) {
  const auto deadline = Clock::now() + kOriginLimit;
  for (auto now = Clock::now(); now < deadline; now = Clock::now()) {
    // The shorter limit applies: with 4 s of the 5 used, the next wait lasts 1 s rather than 2.
    auto next = browser::with_time_limit(events.receive(), std::min<Clock::duration>(kSilenceLimit, deadline - now));
    auto received = co_await std::move(next);
    if (!received || !*received) co_return false;  // silence, or the queue ended
    // The first two layers were tested just above (in time, and holding something); the third
    // reaches the event itself. Events handled by neither branch below only restart the silence
    // limit.
    const cdp::CdpEvent& event = ***received;
    if (event.method == "Fetch.requestPaused") {
      // The result is dropped on purpose: if the answer could not be sent, the limits above end
      // the wait.
      auto answering = answer_with_page(client, session, event.params, kServedPageBase64);
      (void)co_await std::move(answering);
    } else if (event.method == "Page.loadEventFired") {
      co_return true;
    }
  }
  co_return false;
}

// Reduces a reply to success or its error, so that required commands can be combined and checked
// one by one.
awaitable<Result<void>> send_required(cdp::CdpClient& client, const char* method, const std::string& session) {
  auto op = client.send_command(method, std::nullopt, session);
  auto sent = co_await std::move(op);
  if (!sent) co_return fail(std::move(sent.error()));
  co_return Result<void>{};
}

}  // namespace

std::string_view storage_script() { return page_js::origin_storage; }

awaitable<bool> answer_with_page(cdp::CdpClient& client, const std::string& session, const Json& paused,
                                 std::string_view body_base64) {
  const std::string* request_id = json::text_member(paused, "requestId");
  if (!request_id) co_return false;
  Json header{{"name", "Content-Type"}, {"value", "text/html"}};
  Json fulfil{{"requestId", *request_id},
              {"responseCode", 200},
              {"responseHeaders", Json::array({std::move(header)})},
              {"body", body_base64}};
  // No reply is awaited, so true means that the command went out, not that the browser accepted
  // it.
  auto op = client.send_command_no_wait("Fetch.fulfillRequest", std::move(fulfil), session);
  co_return (co_await std::move(op)).has_value();
}

// Goes down the frame tree by recursion, one call level per level of nesting. The set keeps an
// origin once, however many frames show it.
void collect_frame_origins(const Json& node, std::set<std::string>& origins) {
  if (const Json* frame = json::member(node, "frame"))
    if (const std::string* address = json::text_member(*frame, "url"))
      if (auto parsed = url::parse(*address))
        if (std::string origin = url::origin(*parsed); origin != "null") origins.insert(std::move(origin));
  // Reached even when the frame itself added nothing, since a frame with an opaque origin can hold
  // frames of ordinary ones.
  const Json* children = json::member(node, "childFrames");
  if (!children || !children->is_array()) return;
  for (const Json& child : *children) collect_frame_origins(child, origins);
}

std::optional<OriginStorage> parse_origin_storage(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  const std::string* origin = json::text_member(value, "origin");
  if (!origin || origin->empty() || *origin == "null") return std::nullopt;
  return OriginStorage{*origin, entries_or_empty(value, "localStorage"), entries_or_empty(value, "sessionStorage")};
}

awaitable<std::optional<OriginStorage>> eval_origin_storage(cdp::CdpClient& client, std::string session_id,
                                                            std::string_view script) {
  cdp::EvaluateParams params{std::string(script), true, false};
  auto op = client.send_command_typed<cdp::EvaluateResult>("Runtime.evaluate", std::move(params),
                                                           std::move(session_id));
  auto evaluated = co_await std::move(op);
  // A failed command and a result without a value both end here; a value of the wrong shape is
  // turned away by the parser.
  if (!evaluated || !evaluated->result.value) co_return std::nullopt;
  co_return parse_origin_storage(*evaluated->result.value);
}

std::string origin_root(std::string_view origin) {
  while (origin.ends_with('/')) origin.remove_suffix(1);
  return std::string(origin) + "/";
}

awaitable<Result<CollectedStorage>> collect_storage_via_temp_target(cdp::CdpClient& client,
                                                                              std::vector<std::string> origins,
                                                                              std::string_view script) {
  cdp::CreateTargetParams create{"about:blank"};
  auto creating = client.send_command_typed<cdp::CreateTargetResult>("Target.createTarget", std::move(create));
  auto created = co_await std::move(creating);
  if (!created) co_return fail(std::move(created.error()));
  const std::string target_id = created->targetId;
  browser::own_targets().claim(target_id);
  // The inner step takes the target id and the origins by reference; both live in this coroutine,
  // which awaits it before going on.
  auto collecting = collect_storage_in_target(client, target_id, origins, script);
  auto collected = co_await std::move(collecting);
  // Reached after a failed collection too, so the target does not outlive the call's error. The
  // outcome of closing does not change what is returned.
  Json close{{"targetId", target_id}};
  auto closing = client.send_command("Target.closeTarget", std::move(close));
  (void)co_await std::move(closing);
  co_return collected;
}

awaitable<Result<CollectedStorage>> collect_storage_in_target(cdp::CdpClient& client,
                                                                        const std::string& target_id,
                                                                        const std::vector<std::string>& origins,
                                                                        std::string_view script) {
  using namespace boost::asio::experimental::awaitable_operators;
  cdp::AttachToTargetParams attach{target_id, true};
  auto attaching = client.send_command_typed<cdp::AttachToTargetResult>("Target.attachToTarget", std::move(attach));
  auto attached = co_await std::move(attaching);
  if (!attached) co_return fail(std::move(attached.error()));
  const std::string session = attached->sessionId;
  browser::own_targets().set_session(target_id, session);
  // The target's events come here only, before anything makes it send any.
  cdp::SessionEvents events = client.subscribe_session(session);
  // They wait for the new renderer alike, so they go out together; without
  // interception the target would load from the network, and without network
  // events on and service workers bypassed an origin's worker would answer
  // its navigation, running the origin's page.
  Json every_request{{"patterns", Json::array({Json{{"urlPattern", "*"}}})}};
  auto intercepting = browser::written_together(
      client.send_command("Network.enable", Json::object(), session),
      browser::written_together(client.send_command("Network.setBypassServiceWorker", Json{{"bypass", true}}, session),
                                client.send_command("Fetch.enable", std::move(every_request), session)));
  auto enabling = browser::written_together(
      send_required(client, "Page.enable", session),
      browser::written_together(send_required(client, "Runtime.enable", session), std::move(intercepting)));
  auto [page, rest] = co_await std::move(enabling);
  // Without page events the load event would not arrive and each origin would run into its limit,
  // so this failure ends the run.
  if (!page) co_return fail(std::move(page.error()));
  // The pairs nest in the order written, so `rest.first` is the reply to Runtime.enable.
  if (!rest.first) co_return fail(std::move(rest.first.error()));

  CollectedStorage collected;
  for (const auto& origin : origins) {
    // A load event left in the queue would end the next wait at once, and the script would run
    // before the new origin's page is there.
    while (events.try_receive()) {  // the last origin's late events
    }
    Json params{{"url", origin_root(origin)}};
    // The navigation may wait for its own request, so the requests are
    // answered while it runs.
    auto navigating = client.send_command("Page.navigate", std::move(params), session);
    auto loading = await_load(client, session, events);
    // Waits for both sides. A false from the load wait is an ordinary value, so it does not cut
    // the navigation command short and has to be tested below.
    auto both = std::move(navigating) && std::move(loading);
    auto [navigated, loaded] = co_await std::move(both);
    std::optional<OriginStorage> record;
    if (navigated && loaded) {
      auto reading = eval_origin_storage(client, session, script);
      record = co_await std::move(reading);
    }
    // A record without entries goes to neither list, so an origin missing from both was read and
    // found empty.
    if (!record)
      collected.skipped.push_back(origin);
    else if (!record->empty())
      collected.records.push_back(std::move(*record));
  }
  // Ends only the subscription; the session goes away when the caller closes the target.
  client.unsubscribe_session(session);
  co_return collected;
}

}  // namespace corvane::state
