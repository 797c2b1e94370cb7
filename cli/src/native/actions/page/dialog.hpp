#pragma once
// The JavaScript dialog that blocks a page: its status, and its answer
// (accept or dismiss, with a prompt text), after which a click that the
// dialog interrupted gets its owed mouse release. The release is also paid
// when the engine dismissed the dialog itself, and forgotten with its page.

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "cli/src/native/actions/state.hpp"
#include "cli/src/util/json.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::actions {

// What a dialog command asks for.
struct DialogRequest {
  bool status = false;  // report only
  bool accept = true;
  std::optional<std::string> prompt_text;
};

// `response` ("status", "accept", any other text: dismiss) wins over
// `accept`, which must be a JSON boolean when present; `promptText` when
// text. Fails with "Invalid 'accept' parameter: ..." for another `accept`.
Result<DialogRequest> read_dialog_request(const Json& command);

// Sends the release a dialog left owed, if any, on the session that got the
// press; the pointer then holds no button. A send that fails is not retried.
boost::asio::awaitable<void> pay_owed_release(DaemonState& state);

// The page of `session_id` went: its pending dialog and a release owed on
// it are forgotten (nothing can answer them any more).
void forget_dialog_of_session(DaemonState& state, std::string_view session_id);

// Data: {hasDialog, type, message, defaultPrompt} or {handled, accepted}.
// The answer goes to the page whose dialog is pending (the active page when
// its page is unknown); the record is forgotten once the answer succeeded or
// the browser has no such dialog or page, and an owed release is then paid.
boost::asio::awaitable<Result<Json>> handle_dialog(DaemonState& state, const Json& command);

}  // namespace corvane::actions
