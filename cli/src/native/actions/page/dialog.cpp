/*
 * Reports the pending JavaScript dialog, answers it, and settles the input release that the dialog
 * held up. The state shared between these steps is `pending_dialog` and `pending_release`. An
 * answer is sent first, then the dialog record is dropped, and then the owed release is paid. When
 * a page goes away, its records are dropped and nothing is sent.
 */
#include "cli/src/native/actions/page/dialog.hpp"

#include <string_view>

#include <fmt/format.h>

#include "cli/src/native/cdp/client.hpp"
#include "cli/src/native/cdp/types.hpp"

namespace corvane::actions {

using boost::asio::awaitable;

namespace {

// The browser's words when the dialog, or its page, is already gone.
bool no_such_dialog(std::string_view error) {
  // Matches on parts of the error text, so it depends on the browser's wording; an error worded
  // differently leaves the dialog on record.
  return error.find("No dialog is showing") != std::string_view::npos ||
         error.find("Session with given id not found") != std::string_view::npos;
}

Json status_of(const std::optional<PendingDialog>& dialog) {
  if (!dialog) return Json{{"hasDialog", false}};
  Json data{{"hasDialog", true}, {"type", dialog->dialog_type}, {"message", dialog->message}};
  if (dialog->default_prompt) data["defaultPrompt"] = *dialog->default_prompt;
  return data;
}

}  // namespace

awaitable<void> pay_owed_release(DaemonState& state) {
  // The debt is taken out of the state before the first wait, so a second call that runs meanwhile
  // finds nothing and cannot send the release twice.
  auto owed = std::exchange(state.pending_release, std::nullopt);
  if (!owed) co_return;
  if (owed->event) {
    // A key press's keyUp or a touch's end: the pointer holds nothing.
    if (state.browser) {
      auto sending = state.browser->client->send_command(std::move(owed->event->method),
                                                         std::move(owed->event->params), owed->session_id);
      (void)co_await std::move(sending);
    }
    co_return;
  }
  // Without a browser the send is skipped, but the pointer state below is still brought to no
  // button held.
  if (state.browser) {
    cdp::DispatchMouseEventParams params;
    params.type = "mouseReleased";
    // The release uses the position stored with the debt, while the cursor record at the end uses
    // the pointer's current position.
    params.x = owed->x;
    params.y = owed->y;
    params.button = owed->button;
    // `button` names the one being released, while `buttons` is the set still held afterwards,
    // hence 0.
    params.buttons = 0;
    params.clickCount = 1;
    auto releasing = state.browser->client->send_command_typed<Json>("Input.dispatchMouseEvent", std::move(params),
                                                                     owed->session_id);
    (void)co_await std::move(releasing);
  }
  state.pointer.buttons = 0;
  recording::record_cursor(*state.cursor_history, state.pointer.x, state.pointer.y, 0);
}

void forget_dialog_of_session(DaemonState& state, std::string_view session_id) {
  // A dialog recorded without a session equals no id and so stays pending.
  if (state.pending_dialog && state.pending_dialog->session_id == session_id) state.pending_dialog.reset();
  if (state.pending_release && state.pending_release->session_id == session_id) state.pending_release.reset();
}

Result<DialogRequest> read_dialog_request(const Json& command) {
  DialogRequest request;
  request.prompt_text = json::text_member(command, "promptText")
                            ? std::optional<std::string>(*json::text_member(command, "promptText"))
                            : std::nullopt;
  // Returns before `accept` is looked at, so {"response": "accept", "accept": false} accepts, and
  // a malformed `accept` beside a response is not reported.
  if (const std::string* response = json::text_member(command, "response")) {
    request.status = *response == "status";
    request.accept = *response == "accept";
    return request;
  }
  if (const Json* accept = json::member(command, "accept")) {
    // Text such as "false" is refused here, not converted. With neither key present the default
    // stands and the dialog is accepted.
    if (!accept->is_boolean())
      return fail(fmt::format("Invalid 'accept' parameter: expected true or false, got {}", json::describe(*accept)));
    request.accept = accept->get<bool>();
  }
  return request;
}

awaitable<Result<Json>> handle_dialog(DaemonState& state, const Json& command) {
  auto request = read_dialog_request(command);
  if (!request) co_return fail(std::move(request.error()));
  // Answered from the record alone, before the browser check, so asking for the status works
  // without a browser.
  if (request->status) co_return status_of(state.pending_dialog);
  if (!state.browser) co_return fail("Browser not launched");
  // Holds a copy, since a reference into `pending_dialog` would dangle if the record were reset
  // during the wait below.
  std::string session;
  if (state.pending_dialog && state.pending_dialog->session_id) {
    session = *state.pending_dialog->session_id;
  } else {
    auto active = state.browser->active_session_id();
    if (!active) co_return fail(std::move(active.error()));
    session = std::move(*active);
  }
  Json params{{"accept", request->accept}};
  if (request->prompt_text) params["promptText"] = *request->prompt_text;
  auto answering = state.browser->client->send_command("Page.handleJavaScriptDialog", std::move(params), session);
  auto answered = co_await std::move(answering);
  if (!answered) {
    // The command still fails, but the stale record goes and the release is paid. After any other
    // error both are kept, so the dialog can be answered again.
    if (no_such_dialog(answered.error())) {
      state.pending_dialog.reset();
      co_await pay_owed_release(state);
    }
    co_return fail(std::move(answered.error()));
  }
  // Reset before the release is awaited, so a status request during that wait no longer reports
  // the dialog.
  state.pending_dialog.reset();
  co_await pay_owed_release(state);
  co_return Json{{"accepted", request->accept}, {"handled", true}};
}

}  // namespace corvane::actions
