/*
 * Audits the active page for accessibility, after navigating it first when the command has a
 * `url`.
 */
#include "cli/src/native/actions/audit/audit_command.hpp"

#include "cli/src/native/a11y/audit.hpp"
#include "cli/src/native/actions/navigation/navigation.hpp"
#include "cli/src/native/actions/interaction/command_values.hpp"

namespace corvane::actions {

using boost::asio::awaitable;
using json::text_member;

awaitable<Result<Json>> handle_a11y(DaemonState& state, const Json& command) {
  if (text_member(command, "url")) {
    auto navigating = handle_navigate(state, command);
    if (auto navigated = co_await std::move(navigating); !navigated) co_return fail(std::move(navigated.error()));
    // Drains the CDP events between the navigation and the audit, which reads the session id and
    // the frame sessions from the state further down.
    auto draining = state.drain_cdp_events_background();
    if (auto drained = co_await std::move(draining); !drained) co_return fail(std::move(drained.error()));
  }
  // Without a `url` nothing above has run, so the browser may still be absent here.
  if (!state.browser) co_return fail("Browser not launched");
  auto tags = text_key(command, "tags");
  auto selector = text_key(command, "selector");
  auto session = state.browser->active_session_id();
  if (!session) co_return fail(std::move(session.error()));
  auto client = state.browser->client;
  auto auditing = a11y::run_audit(*client, std::move(*session), std::move(tags), std::move(selector),
                                  state.iframe_sessions);
  auto report = co_await std::move(auditing);
  if (!report) co_return fail(std::move(report.error()));
  // A report can arrive and still carry an `error` text; it becomes a failure, so callers never
  // get it as audit data.
  if (const auto* error = text_member(*report, "error")) co_return fail(*error);
  co_return std::move(*report);
}

}  // namespace corvane::actions
