/*
 * Adds a `webmcp` entry to a command's response when the registry has something new to say about
 * the active page's tools. The asynchronous step enables observation, drains the events of a
 * session it has not met before, and passes the session's tools to the synchronous step, which
 * filters them by domain and lets the registry compare them. A mark of generation, session and
 * allowed domains, kept in the registry, spares later calls that comparison. A failure on the way
 * turns into the registry's own report of unavailability, so the command's result stands.
 */
#include "cli/src/native/actions/webmcp/context_step.hpp"

#include "cli/src/native/actions/action_table.hpp"
#include "cli/src/native/actions/webmcp/observation.hpp"

namespace corvane::actions {

using boost::asio::awaitable;

namespace {

void report_unavailable(Json& response, webmcp::RuntimeState& registry) {
  if (auto context = registry.context_unavailable()) insert_webmcp_context(response, std::move(*context));
}

}  // namespace

bool includes_webmcp_context(std::string_view action) {
  if (action == "webmcp_list") return false;
  if (action == "launch" || action == "webmcp_result" || action == "webmcp_cancel") return true;
  return !skip_launch_action(action);
}

void insert_webmcp_context(Json& response, Json context) {
  if (!response.is_object()) return;
  if (!response.contains("data")) response["data"] = Json::object();
  if (Json& data = response["data"]; data.is_object()) data["webmcp"] = std::move(context);
}

void attach_webmcp_availability_from_tools(Json& response, std::string_view action,
                                           const std::vector<webmcp::ToolRecord>& tools,
                                           const network::DomainFilter* filter, webmcp::RuntimeState& registry,
                                           const std::string& scope) {
  if (!includes_webmcp_context(action)) return;
  std::vector<webmcp::ToolRecord> kept;
  kept.reserve(tools.size());
  for (const auto& tool : tools)
    if (!filter || filter->check_url(tool.origin)) kept.push_back(tool);
  if (auto context = registry.context_update(scope, kept)) insert_webmcp_context(response, std::move(*context));
}

awaitable<void> attach_webmcp_availability(Json& response, std::string_view action, DaemonState& state) {
  if (!includes_webmcp_context(action) || !webmcp_observed(state) || !state.browser) co_return;
  auto& registry = state.webmcp;
  bool first_time = false;
  // Looked up before enabling, because enabling records an outcome for the session and the lookup
  // would then find one every time.
  if (auto session = state.browser->active_session_id()) first_time = !registry.enable_results.contains(*session);
  auto enabling = enable_webmcp_events(state);
  const bool enabled = static_cast<bool>(co_await std::move(enabling));
  bool drained = true;
  if (first_time) drained = static_cast<bool>(co_await state.drain_cdp_events_background());
  // Asked again because the browser or its active page may have changed during the awaits above.
  auto session = state.browser ? state.browser->active_session_id() : Result<std::string>(fail("Browser not launched"));
  if (!session || !enabled || !drained || registry.has_tool_error(*session)) {
    report_unavailable(response, registry);
    co_return;
  }
  // The guard lives until the coroutine returns, so the filter passed on by pointer below stays
  // locked while the tools are checked.
  auto locking = state.domain_filter->lock.read();
  auto guard = co_await std::move(locking);
  const auto& filter = state.domain_filter->value;
  webmcp::RuntimeState::ContextMark mark{registry.generation(), *session,
                                         filter ? filter->allowed_domains() : std::vector<std::string>{}};
  // Nothing moved since the last comparison: it would find the same tools again.
  if (registry.context_mark == mark) co_return;
  auto tools = registry.tools(*session);
  attach_webmcp_availability_from_tools(response, action, *tools, filter ? &*filter : nullptr, registry, *session);
  // Read again after the comparison, so that a change of generation made by the comparison itself
  // does not count as news on the next call.
  mark.generation = registry.generation();
  registry.context_mark = std::move(mark);
}

}  // namespace corvane::actions
