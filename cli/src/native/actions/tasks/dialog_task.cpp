/*
 * Answers page dialogs that would otherwise block their page, with a limit on bursts.
 * start_dialog_handler subscribes to the openings and spawns run_dialog_task, which takes one
 * event at a time, filters it by type, asks the shared DialogBurst for a decision and then accepts
 * the dialog or leaves it open. The DaemonState keeps the same DialogBurst, so its decisions can
 * be looked up outside the task.
 */
#include "cli/src/native/actions/tasks/dialog_task.hpp"

#include <cstdio>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "cli/src/native/actions/state.hpp"
#include "cli/src/native/cdp/client.hpp"
#include "cli/src/runtime/runtime.hpp"
#include "cli/src/util/text_escape.hpp"

namespace corvane::actions {

namespace {

// Decisions kept for the drain: it reads the same openings, a little later.
constexpr std::size_t kKeptDecisions = 64;

std::string text_param(const Json& params, std::string_view key) {
  if (!params.is_object()) return {};
  auto found = params.find(key);
  return found != params.end() && found->is_string() ? found->get<std::string>() : std::string();
}

boost::asio::awaitable<void> run_dialog_task(std::shared_ptr<cdp::CdpClient> client, cdp::SessionEvents events,
                                             std::shared_ptr<DialogBurst> burst) {
  for (;;) {
    auto next = events.receive();
    auto event = co_await std::move(next);
    if (!event) co_return;  // the connection ended
    const cdp::CdpEvent& e = **event;
    std::string type = text_param(e.params, "type");
    if (!auto_dismisses(type)) continue;
    const std::string message = text::escape_controls(text_param(e.params, "message"));
    if (!burst->answers(*event)) {
      fmt::print(stderr,
                 "[auto-dismiss] more than {} dialogs within {} ms: {} dialog left open for the dialog command: {}\n",
                 kDialogBurstLimit, kDialogBurstWindow.count(), type, message);
      continue;
    }
    fmt::print(stderr, "[auto-dismiss] {} dialog: {}\n", type, message);
    // Sent to the session the dialog opened in. The reply is awaited before the next event is
    // taken, and a failure is only logged, so the loop goes on.
    auto op = client->send_command("Page.handleJavaScriptDialog", Json{{"accept", true}}, e.session_id);
    auto handled = co_await std::move(op);
    if (!handled)
      fmt::print(stderr, "[auto-dismiss] failed to dismiss {} dialog: {}\n", type,
                 text::escape_controls(handled.error()));
  }
}

}  // namespace

bool auto_dismisses(std::string_view dialog_type) { return dialog_type == "alert" || dialog_type == "beforeunload"; }

// Keeps a sliding window of answer times. With ten answers at 0, 100, ... 900 ms, an opening at
// 950 ms is refused; at 1000 ms the first is exactly one window old and is dropped, which leaves
// nine and room for this one. Refusals are not added, so they do not prolong the wait.
bool DialogBurst::answers(const cdp::SharedEvent& opening, std::chrono::steady_clock::time_point now) {
  std::lock_guard guard(lock_);
  for (const auto& [event, decision] : decided_)
    if (event == opening) return decision;
  while (!answered_.empty() && now - answered_.front() >= kDialogBurstWindow) answered_.pop_front();
  const bool answered = answered_.size() < kDialogBurstLimit;
  if (answered) answered_.push_back(now);
  decided_.emplace_back(opening, answered);
  // An opening asked about after its decision was dropped here would be decided, and counted,
  // anew.
  if (decided_.size() > kKeptDecisions) decided_.pop_front();
  return answered;
}

cdp::SessionEvents dialog_openings(cdp::CdpClient& client) {
  return client.subscribe_methods({std::string(kDialogOpening)});
}

void DaemonState::start_dialog_handler() {
  if (auto task = std::exchange(dialog_task, std::nullopt)) task->cancel();
  // Dropped before the early return, so that no decisions outlive the task when no new one is
  // started.
  dialog_burst.reset();
  if (!auto_dialog || !browser || !browser->client || !runtime) return;
  // Dialog events come through a queue that never drops them, whatever
  // session queue their page has: a missed alert would block its page.
  auto events = dialog_openings(*browser->client);
  dialog_burst = std::make_shared<DialogBurst>();
  dialog_task =
      runtime::spawn(runtime->executor(), run_dialog_task(browser->client, std::move(events), dialog_burst));
}

}  // namespace corvane::actions
