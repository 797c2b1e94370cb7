/*
 * Moves the active page to an address or through its history, over WebDriver when that is the sole
 * backend and over CDP otherwise. A CDP move on a known session is a race between the step that
 * sends the command and a watcher for dialogs left open, and the first to finish shapes the
 * answer. The move steps are coroutines that send nothing until the race awaits them, so the
 * dialog tap can be set up first. Reference expiry and the frame tables live in the shared daemon
 * state: a navigation resets them before it sends its command, history moves and reloads expire
 * references after they succeed.
 */
#include "cli/src/native/actions/navigation/navigation.hpp"

#include <variant>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "cli/src/native/actions/launch/launch_services.hpp"
#include "cli/src/native/actions/tasks/dialog_task.hpp"
#include "cli/src/native/actions/webmcp/observation.hpp"
#include "cli/src/native/browser/time_limit.hpp"
#include "cli/src/native/cdp/client.hpp"
#include "cli/src/native/cdp/types.hpp"
#include "cli/src/util/url.hpp"

namespace corvane::actions {

using boost::asio::awaitable;
using namespace std::chrono_literals;

namespace {

// The script that starts a history move reports nothing about its end, so this pause is all the
// time the new document gets before its address is read.
constexpr auto kHistoryPause = 500ms;
constexpr auto kWebDriverReloadPause = 1s;
constexpr auto kReloadLoadLimit = 10s;

// The members of `headers` whose value is text.
std::map<std::string, std::string> text_headers(const Json& headers) {
  // Values that are not text are dropped, not converted: {"X-A": "1", "X-B": 2} keeps only X-A.
  // The caller has already made sure that `headers` is an object.
  std::map<std::string, std::string> out;
  for (const auto& [name, value] : headers.items())
    if (value.is_string()) out.emplace(name, value.get<std::string>());
  return out;
}

// Files the headers under the URL's origin; on the first origin, turns on
// request interception for the active page. A URL that does not parse, or
// has an opaque origin, files nothing.
awaitable<Result<void>> store_origin_headers(DaemonState& state, const std::string& address, const Json& headers) {
  auto parsed = url::parse(address);
  if (!parsed) co_return Result<void>{};
  std::string origin = url::origin(*parsed);
  // "null" is how an opaque origin is written, for example that of a data: URL; no later request
  // could be matched to it.
  if (origin == "null") co_return Result<void>{};
  bool was_empty = false;
  {
    // The emptiness test and the insert share one write lock, so two commands cannot both take
    // themselves for the first. The block ends before the browser is asked, so the lock is not
    // held over that round trip.
    auto guard = co_await state.origin_headers->lock.write();
    auto& table = state.origin_headers->value;
    was_empty = table.empty();
    // A second call for the same origin replaces the whole set: X-A filed first and X-B later
    // leaves only X-B.
    table.insert_or_assign(std::move(origin), text_headers(headers));
  }
  if (!was_empty) co_return Result<void>{};
  auto session = state.browser->active_session_id();
  if (!session) co_return fail(std::move(session.error()));
  auto checking = holds_auth_credentials(state);
  const bool credentials = co_await std::move(checking);
  Json every_request{{"urlPattern", "*"}};
  Json params{{"patterns", Json::array({std::move(every_request)})}};
  // Without this flag the browser raises no authentication events for intercepted requests, so
  // stored credentials would go unused once this call sets the interception.
  if (credentials) params["handleAuthRequests"] = true;
  auto enabling = state.browser->client->send_command("Fetch.enable", std::move(params), *session);
  if (auto enabled = co_await std::move(enabling); !enabled) co_return fail(std::move(enabled.error()));
  co_return Result<void>{};
}

// References and pending invocations are dropped before the backend is asked, so they are gone
// even when the navigation fails. Once it has succeeded, a failed read no longer fails the
// command: the title falls back to "" and the address to the one requested.
awaitable<Result<Json>> webdriver_navigate(DaemonState& state, std::string address) {
  auto& backend = *state.webdriver_backend;
  state.webmcp.clear_invocations();
  state.ref_map.invalidate_all_documents();
  auto navigating = backend.navigate(address);
  if (auto navigated = co_await std::move(navigating); !navigated) co_return fail(std::move(navigated.error()));
  auto reading_url = backend.get_url();
  auto current = co_await std::move(reading_url);
  auto reading_title = backend.get_title();
  auto title = co_await std::move(reading_title);
  co_return Json{{"title", or_empty(std::move(title))}, {"url", current ? std::move(*current) : address}};
}

using BackendMove = awaitable<Result<void>> (webdriver::BrowserBackend::*)();

// A history move or reload on WebDriver: the move, a pause, the URL.
awaitable<Result<Json>> webdriver_move(DaemonState& state, BackendMove move, std::chrono::milliseconds pause) {
  // Back, forward and reload differ only in the member function passed in. A move that fails
  // returns before the references are touched; one that succeeds expires them even if the address
  // cannot be read, which then is "".
  auto& backend = *state.webdriver_backend;
  auto moving = (backend.*move)();
  if (auto moved = co_await std::move(moving); !moved) co_return fail(std::move(moved.error()));
  co_await browser::sleep_for(pause);
  auto reading = backend.get_url();
  auto current = co_await std::move(reading);
  state.ref_map.invalidate_all_documents();
  co_return Json{{"url", or_empty(std::move(current))}};
}

// Completes at the first dialog that holds the session's page: one the
// dialog task leaves open. Once the tap has ended (the connection closed) it
// never completes, so only the move decides.
awaitable<void> next_held_dialog(cdp::SessionEvents& events, std::string session_id, bool auto_dialog,
                                 std::shared_ptr<DialogBurst> burst) {
  while (auto event = co_await events.receive()) {
    const cdp::CdpEvent& opening = **event;
    // An opening that carries no session is not skipped: it counts as one that holds this page.
    if (opening.session_id && *opening.session_id != session_id) continue;
    const std::string* type = json::text_member(opening.params, "type");
    // A dialog is passed over only when its type is one that is dismissed automatically and the
    // burst, if there is one, still answers it. An opening without a text `type` therefore counts
    // as held.
    if (auto_dialog && type && auto_dismisses(*type) && (!burst || burst->answers(*event))) continue;
    co_return;
  }
  // Returning here would win the race and report a dialog that never opened, so the coroutine
  // parks on a timer that does not expire. When the move finishes, the race cancels the wait, and
  // redirect_error turns that cancellation into an ignored code instead of an exception.
  boost::asio::steady_timer never(co_await boost::asio::this_coro::executor,
                                  boost::asio::steady_timer::time_point::max());
  boost::system::error_code ignored;
  co_await never.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ignored));
}

// The move's answer, or, when a dialog holds the page first (its reads of
// the document would wait for the answer), {url, title, dialogOpened} from
// the browser's record of the target, which the page record then takes.
awaitable<Result<Json>> unless_dialog(DaemonState& state, std::string session_id, awaitable<Result<Json>> move) {
  using namespace boost::asio::experimental::awaitable_operators;
  // The tap is live before the move sends anything.
  auto events = dialog_openings(*state.browser->client);
  auto watching = next_held_dialog(events, std::move(session_id), state.auto_dialog, state.dialog_burst);
  // The operator cancels the loser and waits until it has ended, so `events`, which the watcher
  // holds by reference, outlives its use. A move that returns a failed Result has still finished
  // and wins with index 0; the caller then sees that failure.
  auto first = co_await (std::move(move) || std::move(watching));
  if (first.index() == 0) co_return std::move(std::get<0>(first));
  // The race suspended this coroutine, so the browser is looked for again before it is used.
  if (!state.browser) co_return fail("Browser not launched");
  auto reading = active_target_info(state);
  auto info = co_await std::move(reading);
  if (!info) co_return fail(std::move(info.error()));
  state.browser->update_page_target_info(*info);
  co_return Json{{"url", info->url}, {"title", info->title}, {"targetId", info->targetId}, {"dialogOpened", true}};
}

// The presence of the key is the whole test, so an answer without a dialog must leave it out
// rather than set it to false.
bool dialog_opened(const Json& answer) { return answer.contains("dialogOpened"); }

// What a history move or reload answers: the address, and whether a dialog
// holds the page.
Json address_answer(Json moved) {
  // The dialog answer also carries title and targetId; leaving them out here gives back, forward
  // and reload the same shape whether or not a dialog came up.
  Json data{{"url", std::move(moved["url"])}};
  if (dialog_opened(moved)) data["dialogOpened"] = true;
  return data;
}

// The script only starts the move and its value is not used. At the end of the history nothing
// moves, and the step still succeeds with the unchanged address.
awaitable<Result<Json>> history_step(DaemonState& state, const char* script) {
  auto moving = state.browser->evaluate(script);
  // The move may take the document away before the evaluation answers.
  if (auto moved = co_await std::move(moving); !moved && !cdp::navigated_away(moved.error()))
    co_return fail(std::move(moved.error()));
  co_await browser::sleep_for(kHistoryPause);
  auto reading = state.browser->get_url();
  auto current = co_await std::move(reading);
  co_return Json{{"url", or_empty(std::move(current))}};
}

awaitable<Result<Json>> history_move(DaemonState& state, const char* script, BackendMove webdriver) {
  if (on_webdriver(state)) co_return co_await webdriver_move(state, webdriver, kHistoryPause);
  // The session is taken before the move, so the references expired afterwards are those of the
  // page that moved, whichever page is active by then. They expire when a dialog cut the move
  // short too, but not when it failed.
  auto session = active_page_session(state);
  if (!session) co_return fail(std::move(session.error()));
  auto moving = unless_dialog(state, *session, history_step(state, script));
  auto moved = co_await std::move(moving);
  if (!moved) co_return fail(std::move(moved.error()));
  state.ref_map.invalidate_page(*session);
  co_return address_answer(std::move(*moved));
}

// Until the session's load event, the broadcast's end or the limit.
awaitable<void> wait_for_load_event(cdp::EventSubscription& events, std::string session_id) {
  for (;;) {
    auto received = co_await events.receive();
    if (!received) {
      if (received.error().closed()) co_return;
      continue;  // fell behind: keep listening
    }
    const cdp::CdpEvent& event = **received;
    // The subscription brings the events of other sessions as well, so another tab's load must not
    // end the wait. If the awaited event was among those lost by falling behind, the caller's
    // limit ends it.
    if (event.method == "Page.loadEventFired" && event.session_id == session_id) co_return;
  }
}

awaitable<Result<Json>> reload_step(DaemonState& state, std::string session_id) {
  // Listening before the reload: the load event can come before its reply.
  auto events = state.browser->client->subscribe();
  auto reloading = state.browser->client->send_command_no_params("Page.reload", session_id);
  if (auto reloaded = co_await std::move(reloading); !reloaded) co_return fail(std::move(reloaded.error()));
  // The outcome is ignored on purpose: a page that has not loaded after ten seconds still counts
  // as reloaded, and the address it has by then is the answer.
  auto waiting = browser::finishes_within(wait_for_load_event(events, session_id), kReloadLoadLimit);
  (void)co_await std::move(waiting);
  auto reading = state.browser->get_url();
  auto current = co_await std::move(reading);
  co_return Json{{"url", or_empty(std::move(current))}};
}

}  // namespace

// The command is sent without a session, so the browser itself answers it and not the page's
// renderer, which a dialog may be holding.
awaitable<Result<cdp::TargetInfo>> active_target_info(DaemonState& state) {
  if (!state.browser) co_return fail("Browser not launched");
  auto target = state.browser->active_target_id();
  if (!target) co_return fail(std::move(target.error()));
  auto asking = state.browser->client->send_command("Target.getTargetInfo", Json{{"targetId", *target}});
  auto reply = co_await std::move(asking);
  if (!reply) co_return fail(std::move(reply.error()));
  const Json* info = json::member(*reply, "targetInfo");
  if (!info) co_return fail("Target.getTargetInfo answered no targetInfo");
  auto read = json::from_json<cdp::TargetInfo>(*info);
  if (!read) co_return fail(std::move(read.error()));
  co_return std::move(*read);
}

awaitable<Result<cdp::NavigationEntry>> committed_history_entry(DaemonState& state) {
  auto session = active_page_session(state);
  if (!session) co_return fail(std::move(session.error()));
  auto asking = state.browser->client->send_command_no_params("Page.getNavigationHistory", *session);
  auto reply = co_await std::move(asking);
  if (!reply) co_return fail(std::move(reply.error()));
  auto history = json::from_json<cdp::NavigationHistoryResult>(*reply);
  if (!history) co_return fail(std::move(history.error()));
  // The sign is tested before the cast, since -1 would turn into a huge unsigned number. With
  // three entries, indexes 0 to 2 pass.
  if (history->currentIndex < 0 || static_cast<std::uint64_t>(history->currentIndex) >= history->entries.size())
    co_return fail("Page.getNavigationHistory answered no current entry");
  co_return std::move(history->entries[static_cast<std::size_t>(history->currentIndex)]);
}

awaitable<Result<Json>> handle_navigate(DaemonState& state, const Json& command) {
  const std::string* address = json::text_member(command, "url");
  if (!address) co_return fail("Missing 'url' parameter");
  // The domain check comes before either backend is chosen, so a refused address changes no
  // references, headers or frame state.
  auto checking = check_allowed_url(state, *address);
  if (auto allowed = co_await std::move(checking); !allowed) co_return fail(std::move(allowed.error()));
  if (on_webdriver(state)) co_return co_await webdriver_navigate(state, *address);
  if (!state.browser) co_return fail("Browser not launched");
  const std::string* wait_text = json::text_member(command, "waitUntil");
  const auto wait_until = wait_text ? browser::wait_until_from_str(*wait_text) : browser::WaitUntil::Load;
  // Headers must be filed before the navigation for its first request to find them. An empty
  // object files nothing, so a set stored earlier for that origin stays in force; the WebDriver
  // path above returns without looking at headers.
  if (const Json* headers = json::member(command, "headers"); headers && headers->is_object() && !headers->empty()) {
    auto storing = store_origin_headers(state, *address, *headers);
    if (auto stored = co_await std::move(storing); !stored) co_return fail(std::move(stored.error()));
  }
  const std::chrono::milliseconds limit(state.timeout_ms(command));
  co_return co_await navigate_active_page(state, *address, wait_until, limit);
}

awaitable<Result<void>> check_allowed_url(DaemonState& state, const std::string& url) {
  auto guard = co_await state.domain_filter->lock.read();
  // Without a filter every address passes. The read lock is held until the check has its result,
  // so the filter cannot be swapped under it.
  if (const auto& filter = state.domain_filter->value) co_return filter->check_url(url);
  co_return Result<void>{};
}

awaitable<Result<Json>> navigate_active_page(DaemonState& state, std::string url, browser::WaitUntil wait_until,
                                             std::optional<std::chrono::milliseconds> limit) {
  const std::chrono::milliseconds wait = limit.value_or(std::chrono::milliseconds(state.default_timeout_ms));
  // A missing session is not yet an error here: the resets below still run, and the browser's own
  // navigate gives the answer.
  std::optional<std::string> session;
  if (state.browser)
    if (auto active = state.browser->active_session_id()) session = std::move(*active);
  auto observing = enable_webmcp_events(state);
  (void)co_await std::move(observing);
  // With two or more pages open this table is kept whole; the active page's table below is emptied
  // in either case.
  if (!state.browser || state.browser->pages.size() <= 1) state.iframe_sessions.clear();
  if (session) state.ref_map.invalidate_page(*session);
  else state.ref_map.expire_active_refs();
  state.active_iframe_sessions.clear();
  state.selected_frame.reset();
  if (!state.browser) co_return fail("Browser not launched");
  // Without a session there is nothing to match dialog events against, so the navigation runs
  // outside the race.
  if (!session) co_return co_await state.browser->navigate(std::move(url), wait_until, wait);
  auto navigating = unless_dialog(state, *session, state.browser->navigate(std::move(url), wait_until, wait));
  auto navigated = co_await std::move(navigating);
  if (!navigated) co_return fail(std::move(navigated.error()));
  // The iframe refresh is skipped while a dialog holds the page, which answers the caller at once.
  if (dialog_opened(*navigated)) co_return std::move(*navigated);
  auto refreshing = state.refresh_active_iframe_sessions();
  co_await std::move(refreshing);
  co_return std::move(*navigated);
}

awaitable<Result<Json>> handle_back(DaemonState& state) {
  co_return co_await history_move(state, "history.back()", &webdriver::BrowserBackend::back);
}

awaitable<Result<Json>> handle_forward(DaemonState& state) {
  co_return co_await history_move(state, "history.forward()", &webdriver::BrowserBackend::forward);
}

awaitable<Result<Json>> handle_reload(DaemonState& state) {
  if (on_webdriver(state))
    co_return co_await webdriver_move(state, &webdriver::BrowserBackend::reload, kWebDriverReloadPause);
  auto session = active_page_session(state);
  if (!session) co_return fail(std::move(session.error()));
  auto reloading = unless_dialog(state, *session, reload_step(state, *session));
  auto reloaded = co_await std::move(reloading);
  if (!reloaded) co_return fail(std::move(reloaded.error()));
  state.ref_map.invalidate_page(*session);
  co_return address_answer(std::move(*reloaded));
}

}  // namespace corvane::actions
