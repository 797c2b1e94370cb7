#include "cli/src/native/actions/navigation/document_follow.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "cli/src/native/browser/time_limit.hpp"

namespace corvane::actions {

using boost::asio::awaitable;
using json::member;
using json::text_member;

namespace {

constexpr std::string_view kParsed = "Page.domContentEventFired";
constexpr std::string_view kDialog = "Page.javascriptDialogOpening";
// How long a read gives a navigation to be answered: a server that answers
// at once still shows the new document.
constexpr std::chrono::milliseconds kNavigationGrace(1000);

// A plain function: g++ 12 cannot keep an initializer list inside a
// coroutine frame.
std::vector<std::string> follow_methods() {
  return {"Page.frameRequestedNavigation", "Page.frameNavigated", std::string(kParsed), "Page.frameStoppedLoading",
          std::string(kDialog)};
}

std::vector<std::string> parsed_methods() { return {std::string(kParsed)}; }

// The next event of the tap before the deadline; nothing when the time is
// up or the connection has ended.
awaitable<cdp::SharedEvent> next_before(cdp::SessionEvents& events, browser::Clock::time_point deadline) {
  if (auto ready = events.try_receive()) co_return std::move(*ready);
  auto left = browser::remaining_until(deadline);
  if (!left || *left == browser::Clock::duration::zero()) co_return nullptr;
  auto received = co_await browser::with_time_limit(events.receive(), *left);
  if (!received || !*received) co_return nullptr;
  co_return std::move(**received);
}

}  // namespace

NavigationFollow::NavigationFollow(cdp::CdpClient& client, std::string session_id, std::string main_frame_id)
    : client_(client),
      events_(client.subscribe_methods(follow_methods())),
      session_id_(std::move(session_id)),
      main_frame_id_(std::move(main_frame_id)) {}

void NavigationFollow::saw(const cdp::CdpEvent& event) {
  if (!event.session_id || *event.session_id != session_id_) return;
  if (event.method == kParsed) {
    parsed_ = parsed_ || committed_;
    return;
  }
  // A dialog holds the document where it is; the dialog commands take over.
  if (event.method == kDialog) {
    dialog_ = true;
    return;
  }
  if (event.method == "Page.frameNavigated") {
    const Json* frame = member(event.params, "frame");
    if (!frame || member(*frame, "parentId")) return;
    committed_ = true;
    // A page from the history cache was parsed before.
    const std::string* type = text_member(event.params, "type");
    parsed_ = type && *type == "BackForwardCacheRestore";
    return;
  }
  const std::string* frame = text_member(event.params, "frameId");
  if (!frame || *frame != main_frame_id_) return;
  if (event.method == "Page.frameStoppedLoading") {
    stopped_ = true;
  } else {
    const std::string* disposition = text_member(event.params, "disposition");
    requested_ = requested_ || !disposition || *disposition == "currentTab";
  }
}

awaitable<void> NavigationFollow::until_dialog() {
  while (!dialog_) {
    auto received = co_await events_.receive();
    if (!received) co_return;
    saw(**received);
  }
}

bool NavigationFollow::done() const {
  if (dialog_) return true;
  if (committed_) return parsed_ || stopped_;
  return !requested_ || stopped_;
}

awaitable<void> NavigationFollow::settle(std::chrono::milliseconds limit) {
  const auto deadline = browser::Clock::now() + limit;
  // A round trip through the page: the events its input raised there come
  // ahead of the answer, which a dialog opening meanwhile holds back.
  Json nothing{{"expression", "0"}};
  using namespace boost::asio::experimental::awaitable_operators;
  (void)co_await (client_.send_command("Runtime.evaluate", std::move(nothing), session_id_, limit) || until_dialog());
  for (;;) {
    while (auto ready = events_.try_receive()) saw(**ready);
    if (done()) co_return;
    cdp::SharedEvent next = co_await next_before(events_, deadline);
    if (!next) co_return;
    saw(*next);
  }
}

const std::string* pending_navigation(const DaemonState& state) {
  if (!state.browser || !state.browser->check_bound()) return nullptr;
  auto session = state.browser->active_session_id();
  if (!session) return nullptr;
  auto pending = state.navigating_pages.find(*session);
  return pending == state.navigating_pages.end() ? nullptr : &pending->second;
}

awaitable<Result<void>> wait_for_navigation_answer(DaemonState& state, std::string_view action,
                                                   std::chrono::milliseconds limit) {
  const std::string* pending = pending_navigation(state);
  if (!pending) co_return Result<void>{};
  const std::string address = *pending;
  auto session = state.browser->active_session_id();
  const auto grace = std::min(kNavigationGrace, limit);
  // The page answers once the navigation has committed or stopped, and the
  // browser sends that event ahead of the answer.
  auto probing = state.browser->renderer_responds(*session, static_cast<std::uint64_t>(grace.count()));
  if (!co_await std::move(probing))
    co_return fail(fmt::format(
        "The page is still waiting for {} to answer its navigation, and the browser runs nothing in it until then, "
        "so `{}` cannot reach it. `open` another address, or wait for it with `wait --load load`.",
        address, action));
  auto draining = state.drain_cdp_events_background();
  co_return co_await std::move(draining);
}

awaitable<Result<void>> wait_for_parsed_document(DaemonState& state, std::string_view action,
                                                 std::chrono::milliseconds limit) {
  if (!state.browser || !state.browser->client || !state.browser->check_bound()) co_return Result<void>{};
  auto session = state.browser->active_session_id();
  if (!session || !state.parsing_pages.contains(*session)) co_return Result<void>{};
  const auto deadline = browser::Clock::now() + limit;
  cdp::CdpClient& client = *state.browser->client;
  auto events = client.subscribe_methods(parsed_methods());
  Json reading{{"expression", "document.readyState"}, {"returnByValue", true}};
  auto asking = client.send_command("Runtime.evaluate", std::move(reading), *session, limit);
  auto state_read = co_await std::move(asking);
  const Json* value = state_read ? member(*state_read, "result") : nullptr;
  value = value ? member(*value, "value") : nullptr;
  bool parsed = value && *value != Json("loading");
  while (!parsed) {
    cdp::SharedEvent next = co_await next_before(events, deadline);
    if (!next)
      co_return fail(fmt::format("The page is still loading its document after {} ms. Wait for it with `wait --load "
                                 "domcontentloaded` (or `open` another address), then retry `{}`.",
                                 limit.count(), action));
    parsed = next->session_id == *session;
  }
  state.parsing_pages.erase(*session);
  co_return Result<void>{};
}

}  // namespace corvane::actions
