/*
 * Gathers what an element command needs before it touches the page, stopping at the first failure:
 * the browser, then its active session, then the selector. Once input has been sent, answer_input
 * turns its outcome into the response and stores what a dialog left owed.
 */
#include "cli/src/native/actions/interaction/active_page.hpp"

#include <fmt/format.h>

namespace corvane::actions {

Result<ActivePage> active_page(const DaemonState& state) {
  if (!state.browser) return fail("Browser not launched");
  auto session = state.browser->active_session_id();
  if (!session) return fail(std::move(session.error()));
  return ActivePage{state.browser->client, std::move(*session)};
}

Result<ElementCommand> element_command(const DaemonState& state, const Json& command) {
  auto page = active_page(state);
  if (!page) return fail(std::move(page.error()));
  auto selector = required_text(command, "selector");
  if (!selector) return fail(std::move(selector.error()));
  return ElementCommand{std::move(*page), std::move(*selector)};
}

Result<std::string> required_text(const Json& command, std::string_view key) {
  if (const std::string* text = json::text_member(command, key)) return *text;
  return fail(fmt::format("Missing '{}' parameter", key));
}

Json answer_input(DaemonState& state, Json data, interaction::InputOutcome outcome) {
  if (!outcome.dialog_opened) return data;
  // Assigned even when nothing is owed, so that a release kept from an earlier dialog does not
  // linger.
  state.pending_release = std::move(outcome.owed);
  data["dialogOpened"] = true;
  return data;
}

}  // namespace corvane::actions
