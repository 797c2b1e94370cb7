/*
 * Observes the WebMCP tools of the active page over the DevTools protocol and keeps the registry
 * in `state.webmcp` up to date, keyed by protocol session. There are two ways in: a light one that
 * enables the events once per session and remembers the outcome, and a full collection that asks
 * the browser on each call and listens for a short window. Both record the origins of the page's
 * frames. They also share the table of enabling outcomes, so a successful collection replaces a
 * failure remembered by the light path.
 */
#include "cli/src/native/actions/webmcp/observation.hpp"

#include <fmt/format.h>

#include "cli/src/native/actions/navigation/navigation.hpp"
#include "cli/src/native/browser/time_limit.hpp"
#include "cli/src/native/cdp/client.hpp"
#include "cli/src/native/webmcp/tool_values.hpp"

namespace corvane::actions {

using boost::asio::awaitable;

namespace {

constexpr auto kObservationLimit = std::chrono::seconds(1);
// While the connection stays open, a collection spends this window in full, since the loop has no
// earlier end.
constexpr auto kToolWindow = std::chrono::milliseconds(250);

// Visits the frame tree a frame before its children, with each frame's id and origin.
template <class Visit>
void walk_origins(const Json& node, Visit& visit) {
  // A frame without a text id or an origin is passed over, but its children are still visited.
  if (const Json* frame = json::member(node, "frame"))
    if (const std::string* id = json::text_member(*frame, "id"))
      if (auto origin = webmcp::frame_origin(*frame)) visit(*id, std::move(*origin));
  if (const Json* children = json::member(node, "childFrames"); children && children->is_array())
    for (const Json& child : *children) walk_origins(child, visit);
}

// The result may point into `reply`, which therefore has to outlive it. A failed reply or one
// without a tree gives a shared null value instead, so callers need no error branch.
const Json& frame_tree_of(const Result<Json>& reply) {
  static const Json none;
  const Json* tree = reply ? json::member(*reply, "frameTree") : nullptr;
  return tree ? *tree : none;
}

awaitable<Result<void>> observe(DaemonState& state, std::string session) {
  // This copy of the shared pointer keeps the client alive across the awaits even if
  // `state.browser` is dropped meanwhile.
  auto client = state.browser->client;
  auto reading = client->send_command("Page.getFrameTree", std::nullopt, session);
  auto tree = co_await std::move(reading);
  if (!tree) co_return fail(std::move(tree.error()));
  auto enabling = client->send_command("WebMCP.enable", std::nullopt, session);
  // Leaving here means the origins just read are not recorded; that happens only once the domain
  // is enabled.
  if (auto enabled = co_await std::move(enabling); !enabled) co_return fail(std::move(enabled.error()));
  update_origins(state.webmcp, session, frame_tree_of(tree));
  co_return Result<void>{};
}

// The tool events of the page's session until the window closes or the
// connection ends.
awaitable<void> apply_tool_window(cdp::EventSubscription& events, webmcp::RuntimeState& registry,
                                  const PageContext& page) {
  // The deadline is fixed once, so a steady stream of events cannot stretch the window. If an
  // event arrives after 100 ms, the next receive is limited to the remaining 150 ms.
  const auto deadline = Clock::now() + kToolWindow;
  for (auto now = Clock::now(); now < deadline; now = Clock::now()) {
    auto receiving = browser::with_time_limit(events.receive(), deadline - now);
    auto received = co_await std::move(receiving);
    // An empty outer value means the time ran out. A value inside it can still be an error: a
    // closed connection ends the loop, any other error does not.
    if (!received) co_return;
    if (!*received) {
      if (received->error().closed()) co_return;
      continue;  // fell behind: keep listening
    }
    const cdp::CdpEvent& event = ***received;
    // The subscription also delivers events of other sessions; those, and events without a
    // session, are not this page's.
    if (event.session_id != page.scope) continue;
    if (event.method == "WebMCP.toolsAdded") registry.apply_tools_added(page.scope, event.params, page.origin);
    else if (event.method == "WebMCP.toolsRemoved") registry.apply_tools_removed(page.scope, event.params);
  }
}

}  // namespace

bool chrome_backend(const DaemonState& state) { return state.engine == "chrome" && !state.webdriver_mode; }

bool webmcp_observed(const DaemonState& state) { return state.webmcp_enabled && chrome_backend(state); }

void update_origins(webmcp::RuntimeState& registry, const std::string& scope, const Json& node) {
  auto record = [&](const std::string& id, std::string origin) { registry.update_frame_origin(scope, id, origin); };
  walk_origins(node, record);
}

// If an id occurs twice in the tree, the frame visited last decides its origin.
void collect_origins(const Json& node, std::map<std::string, std::string>& origins) {
  auto gather = [&](const std::string& id, std::string origin) { origins[id] = std::move(origin); };
  walk_origins(node, gather);
}

awaitable<Result<void>> enable_webmcp_events(DaemonState& state) {
  if (!webmcp_observed(state)) co_return fail("WebMCP observation disabled");
  if (!state.browser) co_return fail("Browser not launched");
  auto session = state.browser->active_session_id();
  if (!session) co_return fail(std::move(session.error()));
  auto& results = state.webmcp.enable_results;
  // Failures are given back as well, time-outs included, so a page that did not answer costs the
  // one-second wait once and not on every command. The entry lasts until the page is forgotten or
  // a collection overwrites it.
  if (auto recorded = results.find(*session); recorded != results.end()) co_return recorded->second;
  auto observing = browser::with_time_limit(observe(state, *session), kObservationLimit);
  auto observed = co_await std::move(observing);
  Result<void> outcome = observed ? std::move(*observed) : fail("WebMCP observation timed out");
  results.insert_or_assign(*session, outcome);
  co_return outcome;
}

awaitable<Result<PageContext>> webmcp_page_context(DaemonState& state) {
  if (!chrome_backend(state)) co_return fail(webmcp::unsupported_error(fmt::format("active backend is {}", state.engine)));
  if (!state.browser) co_return fail("Browser not launched");
  auto session = state.browser->active_session_id();
  if (!session) co_return fail(std::move(session.error()));
  auto reading = state.browser->get_url();
  auto address = co_await std::move(reading);
  if (!address) co_return fail(std::move(address.error()));
  // The address has to pass the domain check before a context is handed out, so commands that need
  // one stop here on a page the filter refuses.
  auto allowed = check_allowed_url(state, *address);
  if (auto checked = co_await std::move(allowed); !checked) co_return fail(std::move(checked.error()));
  co_return PageContext{std::move(*session), state.browser->client, webmcp::url_origin(*address)};
}

awaitable<Result<std::vector<webmcp::ToolRecord>>> collect_webmcp_tools(DaemonState& state) {
  if (auto drained = co_await state.drain_cdp_events_background(); !drained) co_return fail(std::move(drained.error()));
  auto contexting = webmcp_page_context(state);
  auto page = co_await std::move(contexting);
  if (!page) co_return fail(std::move(page.error()));
  // Subscribed before `WebMCP.enable` is sent, so tool events that arrive while its reply is
  // awaited are kept for the window below.
  auto events = page->client->subscribe();
  auto reading = page->client->send_command("Page.getFrameTree", std::nullopt, page->scope);
  auto tree = co_await std::move(reading);
  std::map<std::string, std::string> origins;
  // A failed reading of the frame tree does not fail the collection; it only leaves this map
  // empty.
  collect_origins(frame_tree_of(tree), origins);
  for (const auto& [frame_id, origin] : origins) state.webmcp.update_frame_origin(page->scope, frame_id, origin);
  // Sent even when the session is already recorded as enabled; the recorded outcome is not
  // consulted here.
  auto enabling = page->client->send_command("WebMCP.enable", std::nullopt, page->scope);
  if (auto enabled = co_await std::move(enabling); !enabled)
    co_return fail(webmcp::unsupported_error(enabled.error()));
  state.webmcp.enable_results.insert_or_assign(page->scope, Result<void>{});
  auto listening = apply_tool_window(events, state.webmcp, *page);
  co_await std::move(listening);
  auto tools = state.webmcp.tools(page->scope);
  if (!tools) co_return fail(std::move(tools.error()));
  auto locking = state.domain_filter->lock.read();
  auto guard = co_await std::move(locking);
  // One refused tool fails the whole collection, whereas the context step merely leaves such a
  // tool out.
  if (const auto& filter = state.domain_filter->value)
    for (const auto& tool : *tools)
      if (auto allowed = filter->check_url(tool.origin); !allowed) co_return fail(std::move(allowed.error()));
  co_return tools;
}

}  // namespace corvane::actions
