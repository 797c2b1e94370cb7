#pragma once
// Input raced against JavaScript dialogs. A dialog that an input event opens
// holds the event's answer until the dialog is answered, so every input
// command waits for its answer or for a dialog of the sessions it watches,
// whichever comes first; a dialog first ends the wait and the answer is
// abandoned. Include only in .cpp files (Asio operators).

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include "cli/src/native/cdp/client.hpp"
#include "cli/src/native/element/locate.hpp"
#include "cli/src/native/interaction/pointer.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::interaction {

// Every "Page.javascriptDialogOpening" from now on, in a queue that never drops.
cdp::SessionEvents dialog_tap(cdp::CdpClient& client);

// Completes when the tap delivers a dialog of one of the sessions (an event
// without a session counts too). Once the tap has ended (the connection
// closed) it never completes.
boost::asio::awaitable<void> next_dialog(cdp::SessionEvents& events, const std::vector<std::string>& sessions);

// The page's session and those of its out-of-process frames: where a dialog
// that keys or text sent to the page open is reported.
std::vector<std::string> page_dialog_sessions(const std::string& page_session_id,
                                              const element::IframeSessions& iframe_sessions);

// `op`'s result, or none when a dialog of one of the sessions came first. The
// tap is live before `op` starts, so it sees a dialog that `op` opens.
template <class T>
boost::asio::awaitable<std::optional<T>> unless_dialog(cdp::CdpClient& client, boost::asio::awaitable<T> op,
                                                       std::vector<std::string> sessions) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto events = dialog_tap(client);
  auto watching = next_dialog(events, sessions);
  auto first = co_await (std::move(op) || std::move(watching));
  if (first.index() == 1) co_return std::nullopt;
  co_return std::move(std::get<0>(first));
}

// Sends one input command and waits for its answer or a dialog: true when the
// dialog came first, false when the browser answered, or the protocol failure.
boost::asio::awaitable<Result<bool>> send_or_dialog(std::shared_ptr<cdp::CdpClient> client, std::string session_id,
                                                    InputEvent event, std::vector<std::string> dialog_sessions);

// Writes the commands in order, one behind another without waiting for each
// answer, then awaits their answers, all raced against one dialog: true when
// a dialog came first (what reached the browser is delivered once the dialog
// is answered; nothing is written after it), false when every command was
// answered, else the first failure in command order.
boost::asio::awaitable<Result<bool>> send_all_or_dialog(std::shared_ptr<cdp::CdpClient> client,
                                                        std::string session_id, std::vector<InputEvent> events,
                                                        std::vector<std::string> dialog_sessions);

}  // namespace corvane::interaction
