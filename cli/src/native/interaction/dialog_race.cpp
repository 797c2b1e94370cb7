/*
 * Races input commands against JavaScript dialogs, since the answer to an input command can be
 * held back until a dialog it opened is closed. Both senders build their command coroutine without
 * awaiting it and hand it to unless_dialog, which opens the dialog tap, runs the command beside
 * next_dialog and returns an empty optional when the dialog wins. The senders turn that into true,
 * a protocol failure into an error and an ordinary answer into false.
 */
#include "cli/src/native/interaction/dialog_race.hpp"

#include <algorithm>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "cli/src/runtime/all_at_once.hpp"

namespace corvane::interaction {

using boost::asio::awaitable;

// Outside the coroutines: g++ 12 cannot keep an initializer list in a coroutine frame.
cdp::SessionEvents dialog_tap(cdp::CdpClient& client) {
  return client.subscribe_methods({"Page.javascriptDialogOpening"});
}

awaitable<void> next_dialog(cdp::SessionEvents& events, const std::vector<std::string>& sessions) {
  while (auto event = co_await events.receive()) {
    const auto& session = (*event)->session_id;
    // Dialogs of other sessions are skipped and the wait goes on, so a dialog in an unrelated tab
    // does not end this input.
    if (!session || std::find(sessions.begin(), sessions.end(), *session) != sessions.end()) co_return;
  }
  // A tap that has ended must not look like a dialog, because returning here would win the race.
  // The timer has no reachable expiry, which leaves the result to the command.
  boost::asio::steady_timer never(co_await boost::asio::this_coro::executor,
                                  boost::asio::steady_timer::time_point::max());
  boost::system::error_code ignored;
  co_await never.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ignored));
}

std::vector<std::string> page_dialog_sessions(const std::string& page_session_id,
                                              const element::IframeSessions& iframe_sessions) {
  std::vector<std::string> sessions{page_session_id};
  for (const auto& [frame, session] : iframe_sessions) sessions.push_back(session);
  return sessions;
}

awaitable<Result<bool>> send_or_dialog(std::shared_ptr<cdp::CdpClient> client, std::string session_id,
                                       InputEvent event, std::vector<std::string> dialog_sessions) {
  auto sending = client->send_command(std::move(event.method), std::move(event.params), std::move(session_id));
  auto racing = unless_dialog(*client, std::move(sending), std::move(dialog_sessions));
  auto first = co_await std::move(racing);
  // An empty optional means the dialog won, and only a filled one holds a Result to inspect.
  if (!first) co_return true;
  if (!*first) co_return fail(std::move(first->error()));
  co_return false;
}

namespace {

// Every answer in command order; the first failure.
awaitable<Result<void>> send_all(std::shared_ptr<cdp::CdpClient> client, std::string session_id,
                                 std::vector<InputEvent> events) {
  // The lambda borrows this coroutine's parameters, which stay alive while it is suspended on the
  // answers below.
  auto sending = runtime::all_at_once<Result<json::Json>>(events.size(), [&](std::size_t i) {
    return client->send_command(events[i].method, std::move(events[i].params), session_id);
  });
  auto answers = co_await std::move(sending);
  for (auto& answer : answers)
    if (answer && !*answer) co_return fail(std::move(answer->error()));
  co_return Result<void>{};
}

}  // namespace

awaitable<Result<bool>> send_all_or_dialog(std::shared_ptr<cdp::CdpClient> client, std::string session_id,
                                           std::vector<InputEvent> events, std::vector<std::string> dialog_sessions) {
  // Taken before the move, since client is empty afterwards and the tap still needs the object.
  auto& peer = *client;
  auto sending = send_all(std::move(client), std::move(session_id), std::move(events));
  auto racing = unless_dialog(peer, std::move(sending), std::move(dialog_sessions));
  auto first = co_await std::move(racing);
  if (!first) co_return true;
  if (!*first) co_return fail(std::move(first->error()));
  co_return false;
}

}  // namespace corvane::interaction
