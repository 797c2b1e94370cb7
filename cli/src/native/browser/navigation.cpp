// Navigation of the active page and the load-state waits.

#include "cli/src/native/browser/navigation.hpp"

#include <fmt/format.h>

#include "cli/src/native/browser/browser_manager.hpp"
#include "cli/src/native/browser/time_limit.hpp"
#include "cli/src/native/cdp/types.hpp"
#include "cli/src/util/url.hpp"

namespace corvane::browser {

using boost::asio::awaitable;
using namespace std::chrono_literals;

namespace {

constexpr auto kSilenceStep = 600ms;
constexpr auto kQuietThreshold = 500ms;
// How often an event wait looks at the connection while nothing arrives.
constexpr auto kConnectionCheck = 250ms;

// The next event; nothing after `step` of silence; the error once the stream
// has closed (lag reports are skipped).
struct Next {
  cdp::SharedEvent event;
  bool closed = false;
};

// Events already queued are taken without a timer: a page load brings
// them by the thousand.
awaitable<Next> next_event(cdp::EventSubscription& events, Clock::duration step) {
  for (;;) {
    auto ready = events.try_receive();
    if (!ready && ready.error().empty()) {
      auto received = co_await with_time_limit(events.receive(), step);
      if (!received) co_return Next{};
      ready = std::move(*received);
    }
    if (ready) co_return Next{std::move(*ready)};
    if (ready.error().closed()) co_return Next{nullptr, true};
  }
}

// The same from a method tap, which never falls behind; it ends with the
// connection.
awaitable<Next> next_event(cdp::SessionEvents& events, Clock::duration step) {
  if (auto ready = events.try_receive()) co_return Next{std::move(*ready)};
  auto received = co_await with_time_limit(events.receive(), step);
  if (!received) co_return Next{};
  if (!*received) co_return Next{nullptr, true};
  co_return Next{std::move(**received)};
}

bool of_session(const cdp::CdpEvent& event, std::string_view session_id) {
  return event.session_id && *event.session_id == session_id;
}

using json::text_member;

const std::string* request_id(const cdp::CdpEvent& event) { return text_member(event.params, "requestId"); }

Result<void> stream_closed(const cdp::CdpClient& client) {
  if (auto open = client.ensure_open(); !open) return open;
  return fail("Event stream closed");
}

// The page's address and title, read together; a title getter that throws
// (a page can replace it) costs only the title.
constexpr std::string_view kAddressAndTitle =
    "(() => { const href = location.href; try { return [href, document.title]; } catch { return [href, null]; } })()";

// Item `at` of a read list when it is text, else "".
std::string text_at(const Json& list, std::size_t at) {
  if (!list.is_array() || at >= list.size() || !list[at].is_string()) return {};
  return list[at].get<std::string>();
}

const char* event_name(WaitUntil wait_until) {
  return wait_until == WaitUntil::DomContentLoaded ? "Page.domContentEventFired" : "Page.loadEventFired";
}

// The first event of the session that `wanted` accepts, before the deadline;
// on time-out fails with "Timeout waiting for {}" naming `awaited`.
template <class Events, class Wanted>
awaitable<Result<void>> wait_for_event(Events& events, const cdp::CdpClient& client,
                                       std::string_view session_id, Clock::time_point deadline,
                                       std::string_view awaited, Wanted wanted) {
  for (;;) {
    auto left = remaining_until(deadline);
    if (!left || *left == Clock::duration::zero()) co_return fail(fmt::format("Timeout waiting for {}", awaited));
    Next next = co_await next_event(events, std::min<Clock::duration>(*left, kConnectionCheck));
    if (next.closed) co_return stream_closed(client);
    if (!next.event) {
      if (auto open = client.ensure_open(); !open) co_return open;
      continue;
    }
    if (of_session(*next.event, session_id) && wanted(*next.event)) co_return Result<void>{};
  }
}

// What a load-state wait after a navigation reads: the commit and the state's
// event. A plain function: g++ 12 cannot keep an initializer list inside a
// coroutine frame.
std::vector<std::string> state_methods(WaitUntil wait_until) {
  return {"Page.frameNavigated", event_name(wait_until)};
}

// The commit of the document that the navigation with this loader id loads.
bool commits(const cdp::CdpEvent& event, std::string_view loader_id) {
  if (event.method != "Page.frameNavigated" || !event.params.is_object()) return false;
  auto frame = event.params.find("frame");
  if (frame == event.params.end() || !frame->is_object()) return false;
  auto loader = frame->find("loaderId");
  return loader != frame->end() && loader->is_string() && loader->get_ref<const std::string&>() == loader_id;
}

// The load or DOMContentLoaded event of the session, before the deadline.
template <class Events>
awaitable<Result<void>> wait_for_state_event(Events& events, const cdp::CdpClient& client,
                                             std::string_view session_id, WaitUntil wait_until,
                                             Clock::time_point deadline) {
  const std::string_view name = event_name(wait_until);
  co_return co_await wait_for_event(events, client, session_id, deadline, name,
                                    [&](const cdp::CdpEvent& event) { return event.method == name; });
}

// What a navigation's network-idle wait knows of its frame: the loaders of
// the navigated document and of the documents that replaced it since, and
// whether that document has committed and fired its load event. Requests
// the frame makes for any other loader belong to the document being left
// (its icon can start after the navigation did and never report its end).
class DocumentWatch {
 public:
  explicit DocumentWatch(const NavigatedDocument& document) : document_(document) {
    loaders_.insert(document.loader_id);
  }

  // False for a request of the document being left.
  bool counts(const cdp::CdpEvent& request) {
    const std::string* frame = text_member(request.params, "frameId");
    const std::string* loader = text_member(request.params, "loaderId");
    if (!frame || !loader || *frame != document_.frame_id || loaders_.contains(*loader)) return true;
    const std::string* type = text_member(request.params, "type");
    if (committed_ && type && *type == "Document") {  // a later navigation of the frame
      loaders_.insert(*loader);
      return true;
    }
    return false;
  }

  void saw(const cdp::CdpEvent& event) {
    if (event.method == "Page.loadEventFired") {
      loaded_ = loaded_ || committed_;
      return;
    }
    if (event.method != "Page.frameNavigated" || !event.params.is_object()) return;
    auto frame = event.params.find("frame");
    if (frame == event.params.end()) return;
    const std::string* id = text_member(*frame, "id");
    const std::string* loader = text_member(*frame, "loaderId");
    if (!id || !loader || *id != document_.frame_id) return;
    if (*loader == document_.loader_id) committed_ = true;
    else if (committed_) loaders_.insert(*loader);
  }

  // The document has loaded: only then can the frame be idle.
  bool loaded() const { return loaded_; }

 private:
  const NavigatedDocument& document_;
  std::set<std::string, std::less<>> loaders_;
  bool committed_ = false;
  bool loaded_ = false;
};

std::vector<std::string> start_methods() { return {"Page.frameStartedLoading"}; }

// Until the frame of the session starts loading, or the tap ends.
awaitable<void> started_loading(cdp::SessionEvents& events, std::string_view session_id, std::string_view frame_id) {
  for (;;) {
    auto received = co_await events.receive();
    if (!received) co_return;
    const cdp::CdpEvent& event = **received;
    const std::string* frame = text_member(event.params, "frameId");
    if (of_session(event, session_id) && frame && *frame == frame_id) co_return;
  }
}

// The browser's answer to "Page.navigate" within `limit`. It answers once
// the server does; the page's session runs no other command meanwhile, so a
// navigation still unanswered then is stopped.
awaitable<Result<cdp::PageNavigateResult>> navigate_answer(cdp::CdpClient& client, const std::string& url,
                                                           const std::string& session, Clock::duration limit) {
  Json params = json::to_json(cdp::PageNavigateParams{url, std::nullopt});
  const auto reply_limit = std::chrono::duration_cast<std::chrono::milliseconds>(limit);
  auto sending = client.send_command("Page.navigate", std::move(params), session, reply_limit);
  auto answer = co_await std::move(sending);
  if (!answer) {
    if (!answer.error().starts_with("CDP command timed out")) co_return fail(std::move(answer.error()));
    auto stopping = client.send_command_no_params("Page.stopLoading", session);
    (void)co_await std::move(stopping);
    co_return fail(fmt::format(
        "Navigation to {} timed out after {} ms: the server took the connection but sent no answer. The navigation was "
        "stopped and the tab keeps the page it had; `open` another address, or this one again with a longer time-out.",
        url, reply_limit.count()));
  }
  auto read = json::from_json<cdp::PageNavigateResult>(*answer);
  if (!read) co_return fail(fmt::format("Failed to deserialize CDP response for Page.navigate: {}", read.error()));
  co_return std::move(*read);
}

}  // namespace

awaitable<Result<void>> poll_network_idle(cdp::EventSubscription& events, const cdp::CdpClient& client,
                                          std::string_view session_id, InFlight& in_flight,
                                          const NavigatedDocument* document) {
  std::optional<DocumentWatch> watch;
  if (document) watch.emplace(*document);
  auto may_idle = [&] { return !watch || watch->loaded(); };
  std::optional<Clock::time_point> idle_since;
  for (;;) {
    Next next = co_await next_event(events, kSilenceStep);
    if (next.closed) co_return client.ensure_open();
    if (!next.event) {
      if (auto open = client.ensure_open(); !open) co_return open;
      if (in_flight.empty() && !idle_since && may_idle()) idle_since = Clock::now();
    } else if (of_session(*next.event, session_id)) {
      const cdp::CdpEvent& event = *next.event;
      if (watch) watch->saw(event);
      if (event.method == "Network.requestWillBeSent") {
        if (const std::string* id = request_id(event); id && (!watch || watch->counts(event))) {
          in_flight.insert(*id);
          idle_since.reset();
        }
      } else if (event.method == "Network.loadingFinished" || event.method == "Network.loadingFailed") {
        if (const std::string* id = request_id(event)) {
          if (auto found = in_flight.find(*id); found != in_flight.end()) in_flight.erase(found);
          if (in_flight.empty() && may_idle()) idle_since = Clock::now();
        }
      } else if (event.method == "Page.loadEventFired" && in_flight.empty() && may_idle()) {
        idle_since = Clock::now();
      }
    }
    if (idle_since && Clock::now() - *idle_since >= kQuietThreshold) co_return Result<void>{};
  }
}

awaitable<Result<void>> BrowserManager::wait_for_lifecycle(cdp::EventSubscription& events, std::string session_id,
                                                           WaitUntil wait_until) {
  if (wait_until == WaitUntil::None) co_return Result<void>{};
  const auto deadline = Clock::now() + wait_limit();

  if (wait_until == WaitUntil::NetworkIdle) {
    InFlight in_flight;
    auto idle = co_await with_time_limit(poll_network_idle(events, *client, session_id, in_flight), wait_limit());
    if (!idle) co_return fail("Timeout waiting for networkidle");
    co_return *idle;
  }

  co_return co_await wait_for_state_event(events, *client, session_id, wait_until, deadline);
}

awaitable<Result<void>> BrowserManager::wait_for_lifecycle_external(std::string session_id, WaitUntil wait_until) {
  auto events = client->subscribe();
  if (wait_until == WaitUntil::Load || wait_until == WaitUntil::DomContentLoaded) {
    const char* ready = wait_until == WaitUntil::Load ? "document.readyState === 'complete'"
                                                      : "document.readyState !== 'loading'";
    cdp::EvaluateParams params{ready, true, false};
    auto check = co_await client->send_command_typed<cdp::EvaluateResult>("Runtime.evaluate", std::move(params),
                                                                          session_id);
    if (check && check->result.value && *check->result.value == true) co_return Result<void>{};
  }
  co_return co_await wait_for_lifecycle(events, std::move(session_id), wait_until);
}

awaitable<Result<Json>> BrowserManager::navigate(std::string url, WaitUntil wait_until,
                                                 std::optional<std::chrono::milliseconds> limit) {
  auto session = active_session_id();
  if (!session) co_return fail(session.error());
  const auto wait = limit ? Clock::duration(*limit) : wait_limit();
  // Listening before the navigation is sent. The load states read a tap of
  // their two events, which wakes the wait for those alone; network idle
  // counts requests, so it reads the broadcast of every event.
  std::optional<cdp::EventSubscription> events;
  std::optional<cdp::SessionEvents> state_events;
  if (wait_until == WaitUntil::NetworkIdle) events = client->subscribe();
  else if (wait_until != WaitUntil::None) state_events = client->subscribe_methods(state_methods(wait_until));

  if (wait_until == WaitUntil::None) {
    auto leaving = navigate_without_waiting(url, *session);
    co_return co_await std::move(leaving);
  }
  auto navigating = navigate_answer(*client, url, *session, wait);
  auto navigated = co_await std::move(navigating);
  if (!navigated) co_return fail(navigated.error());
  if (navigated->errorText) co_return fail(fmt::format("Navigation failed: {}", *navigated->errorText));
  if (navigated->loaderId) {
    // A load event still owed by the document being left (an earlier
    // navigation that did not wait for it) must not end this wait: the load
    // states count from this navigation's own commit on.
    Result<void> waited;
    if (wait_until == WaitUntil::NetworkIdle) {
      // The navigated document's own load and requests, not the old one's.
      InFlight in_flight;
      const NavigatedDocument document{navigated->frameId, *navigated->loaderId};
      auto polling = with_time_limit(poll_network_idle(*events, *client, *session, in_flight, &document), wait);
      auto idle = co_await std::move(polling);
      waited = idle ? std::move(*idle) : fail("Timeout waiting for networkidle");
    } else {
      const auto deadline = Clock::now() + wait;
      const std::string& loader = *navigated->loaderId;
      auto committing = wait_for_event(*state_events, *client, *session, deadline, event_name(wait_until),
                                       [&](const cdp::CdpEvent& event) { return commits(event, loader); });
      waited = co_await std::move(committing);
      if (waited) {
        auto loading = wait_for_state_event(*state_events, *client, *session, wait_until, deadline);
        waited = co_await std::move(loading);
      }
    }
    if (!waited) co_return fail(waited.error());
  }

  // One read for both: the renderer is often busy just after the load event.
  auto reading = read_address_and_title(url);
  auto [page_url, title] = co_await std::move(reading);
  co_return answer_navigation(std::move(page_url), std::move(title));
}

awaitable<std::pair<std::string, std::string>> BrowserManager::read_address_and_title(std::string fallback_url) {
  std::string page_url = std::move(fallback_url);
  std::string title;
  auto reading = evaluate(std::string(kAddressAndTitle));
  if (auto read = co_await std::move(reading)) {
    page_url = text_at(*read, 0);
    title = text_at(*read, 1);
  }
  co_return std::pair{std::move(page_url), std::move(title)};
}

awaitable<Result<Json>> BrowserManager::navigate_without_waiting(std::string url, std::string session) {
  auto target = active_target_id();
  if (!target) co_return fail(target.error());
  auto starts = client->subscribe_methods(start_methods());
  Json params = json::to_json(cdp::PageNavigateParams{url, std::nullopt});
  using namespace boost::asio::experimental::awaitable_operators;
  auto first = co_await (client->send_command("Page.navigate", std::move(params), session) ||
                         started_loading(starts, session, *target));
  if (first.index() == 1) co_return answer_navigation(url, std::string());
  auto& answer = std::get<0>(first);
  if (!answer) co_return fail(std::move(answer.error()));
  if (const std::string* error = text_member(*answer, "errorText"))
    co_return fail(fmt::format("Navigation failed: {}", *error));
  auto reading = read_address_and_title(url);
  auto [page_url, title] = co_await std::move(reading);
  co_return answer_navigation(std::move(page_url), std::move(title));
}

Json BrowserManager::answer_navigation(std::string page_url, std::string title) {
  if (auto parsed = url::parse(page_url)) {
    if (std::string origin = url::origin(*parsed); origin != "null") {
      origins_since_save.insert(origin);
      visited_origins.insert(std::move(origin));
    }
  }
  Json target_id = nullptr;
  if (active_index < pages.size()) {
    PageInfo& page = pages[active_index];
    page.url = page_url;
    page.title = title;
    target_id = page.target_id;
  }
  return Json{{"url", page_url}, {"title", title}, {"targetId", target_id}};
}

}  // namespace corvane::browser
