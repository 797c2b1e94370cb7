/*
 * Lists a page's tools, starts one, and waits for or cancels a running invocation. Starting a tool
 * yields only an id; the outcome arrives later as a protocol event, which the drain writes into
 * the invocation's record in `state.webmcp`. Invoke, result and cancel therefore all end in the
 * same wait loop, which drains events and looks the record up by id. A record must be inserted
 * before that loop runs, or the loop fails with the unknown-invocation error. Record pointers are
 * fetched anew after an await, because the registry can change while a coroutine is suspended.
 */
#include "cli/src/native/actions/webmcp/webmcp_commands.hpp"

#include <fmt/format.h>

#include "cli/src/native/actions/webmcp/observation.hpp"
#include "cli/src/native/browser/time_limit.hpp"
#include "cli/src/native/cdp/client.hpp"
#include "cli/src/native/webmcp/tool_values.hpp"

namespace corvane::actions {

using boost::asio::awaitable;
using json::text_member;

namespace {

constexpr auto kPollPause = std::chrono::milliseconds(10);

std::optional<std::string> optional_text(const Json& command, std::string_view key) {
  if (const std::string* text = text_member(command, key)) return *text;
  return std::nullopt;
}

Json tool_list(const std::vector<webmcp::ToolRecord>& tools) {
  Json listed = Json::array();
  for (const auto& tool : tools) listed.push_back(tool.to_json());
  return Json{{"experimental", true}, {"tools", std::move(listed)}, {"untrusted", true}};
}

awaitable<Result<Json>> cancel_in_browser(const PageContext& page, const std::string& id) {
  Json params{{"invocationId", id}};
  auto cancelling = page.client->send_command("WebMCP.cancelInvocation", std::move(params), page.scope);
  co_return co_await std::move(cancelling);
}

}  // namespace

// `id` is taken by value so that the coroutine owns it for as long as it is suspended.
awaitable<Result<Json>> wait_for_webmcp_invocation(DaemonState& state, std::string id, std::uint64_t wait_ms) {
  const auto wait = webmcp::timeout_duration(wait_ms);
  const auto now = Clock::now();
  // Compares the wait with the room left on the clock, because adding first could overflow. If the
  // clock ended at 1000 and now were 900, a wait of 200 would exceed the 100 left and the deadline
  // would become 1000; a wait of 50 would give 950.
  const auto deadline = wait > Clock::time_point::max() - now ? Clock::time_point::max() : now + wait;
  for (;;) {
    // Draining comes before the deadline check, so even a wait of zero picks up an outcome that
    // has already arrived.
    if (auto drained = co_await state.drain_cdp_events_background(); !drained) co_return fail(std::move(drained.error()));
    webmcp::InvocationRecord* record = state.webmcp.invocation(id);
    if (!record) co_return fail(webmcp::unknown_invocation_error(id));
    if (!record->is_pending()) co_return record->to_json();
    // Cancelling is a best effort: without a page context it is skipped, and the browser's answer
    // is ignored. The caller gets the timed-out record either way.
    if (Clock::now() >= deadline) {
      auto contexting = webmcp_page_context(state);
      if (auto page = co_await std::move(contexting)) {
        auto cancelling = cancel_in_browser(*page, id);
        (void)co_await std::move(cancelling);
      }
      // If the record vanished during the awaits, the loop goes round once more and ends with the
      // unknown-invocation error.
      if (record = state.webmcp.invocation(id); record) {
        record->mark_timed_out();
        co_return record->to_json();
      }
    }
    co_await browser::sleep_for(kPollPause);
  }
}

awaitable<Result<Json>> handle_webmcp_list(DaemonState& state, const Json& command) {
  auto collecting = collect_webmcp_tools(state);
  auto tools = co_await std::move(collecting);
  if (!tools) co_return fail(std::move(tools.error()));
  const auto frame_id = optional_text(command, "frameId");
  // A named tool has to resolve to one record or the command fails. Without a name, the frame id
  // only narrows the list, and a frame without tools gives an empty list rather than an error.
  if (const std::string* name = text_member(command, "tool")) {
    auto resolved = webmcp::resolve_tool(*tools, *name, frame_id);
    if (!resolved) co_return fail(std::move(resolved.error()));
    co_return tool_list({std::move(*resolved)});
  }
  if (frame_id) std::erase_if(*tools, [&](const webmcp::ToolRecord& tool) { return tool.frameId != *frame_id; });
  co_return tool_list(*tools);
}

awaitable<Result<Json>> handle_webmcp_invoke(DaemonState& state, const Json& command) {
  const std::string* name = text_member(command, "tool");
  if (!name) co_return fail("Missing 'tool' parameter");
  const Json* given = json::member(command, "params");
  Json input = given ? *given : Json::object();
  // The input and the registry's capacity are checked before the browser is involved, so a bad
  // request or a full registry does not start a tool.
  if (auto valid = webmcp::validate_input(input); !valid) co_return fail(std::move(valid.error()));
  if (auto room = state.webmcp.ensure_capacity(); !room) co_return fail(std::move(room.error()));
  const auto frame_id = optional_text(command, "frameId");
  auto collecting = collect_webmcp_tools(state);
  auto tools = co_await std::move(collecting);
  if (!tools) co_return fail(std::move(tools.error()));
  auto tool = webmcp::resolve_tool(*tools, *name, frame_id);
  if (!tool) co_return fail(std::move(tool.error()));
  auto contexting = webmcp_page_context(state);
  auto page = co_await std::move(contexting);
  if (!page) co_return fail(std::move(page.error()));
  Json params{{"frameId", tool->frameId}, {"input", std::move(input)}, {"toolName", tool->name}};
  auto invoking = page->client->send_command("WebMCP.invokeTool", std::move(params), page->scope);
  auto invoked = co_await std::move(invoking);
  if (!invoked) co_return fail(webmcp::invoke_error(invoked.error()));
  // The reply carries the invocation's id, the key under which the later outcome event finds its
  // record.
  const std::string* id_text = text_member(*invoked, "invocationId");
  if (!id_text) co_return fail("WebMCP.invokeTool response is missing invocationId");
  std::string id = *id_text;
  auto record = webmcp::InvocationRecord::pending(id, tool->name, tool->frameId, tool->origin);
  if (auto inserted = state.webmcp.insert(std::move(record)); !inserted) co_return fail(std::move(inserted.error()));
  const Json* detach = json::member(command, "detach");
  // Only the JSON value true detaches and returns the pending record at once; a string "true"
  // waits like any other call.
  if (detach && *detach == Json(true)) co_return state.webmcp.invocation(id)->to_json();
  auto waiting = wait_for_webmcp_invocation(state, std::move(id), state.timeout_ms(command));
  co_return co_await std::move(waiting);
}

awaitable<Result<Json>> handle_webmcp_result(DaemonState& state, const Json& command) {
  const std::string* id = text_member(command, "invocationId");
  if (!id) co_return fail("Missing 'invocationId' parameter");
  auto waiting = wait_for_webmcp_invocation(state, *id, state.timeout_ms(command));
  co_return co_await std::move(waiting);
}

awaitable<Result<Json>> handle_webmcp_cancel(DaemonState& state, const Json& command) {
  const std::string* id_text = text_member(command, "invocationId");
  if (!id_text) co_return fail("Missing 'invocationId' parameter");
  const std::string id = *id_text;
  // Applies outcomes that are already queued, so an invocation that has just finished is reported
  // as no longer active and no cancel is sent for it.
  if (auto drained = co_await state.drain_cdp_events_background(); !drained) co_return fail(std::move(drained.error()));
  const webmcp::InvocationRecord* record = state.webmcp.invocation(id);
  if (!record) co_return fail(webmcp::unknown_invocation_error(id));
  if (!record->is_pending())
    co_return fail(fmt::format("{}: WebMCP invocation '{}' is already {}", webmcp::codes::kInvocationNotActive, id,
                               record->status));
  auto contexting = webmcp_page_context(state);
  auto page = co_await std::move(contexting);
  if (!page) co_return fail(std::move(page.error()));
  auto cancelling = cancel_in_browser(*page, id);
  auto cancelled = co_await std::move(cancelling);
  if (!cancelled) {
    // The cancel may have failed because the tool finished first. A second drain brings in that
    // outcome, which is then returned as a success; the error is reported only if the invocation
    // is still pending or gone.
    if (auto drained = co_await state.drain_cdp_events_background(); !drained)
      co_return fail(std::move(drained.error()));
    if (record = state.webmcp.invocation(id); record && !record->is_pending()) co_return record->to_json();
    co_return fail(webmcp::cancel_error(cancelled.error()));
  }
  // An accepted cancel does not itself change the record, so the command waits for the outcome
  // event like the others, up to the time-out.
  auto waiting = wait_for_webmcp_invocation(state, id, state.timeout_ms(command));
  co_return co_await std::move(waiting);
}

}  // namespace corvane::actions
