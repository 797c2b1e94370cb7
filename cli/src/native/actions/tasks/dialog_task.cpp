#include "cli/src/native/actions/tasks/dialog_task.hpp"

#include <cstdio>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "cli/src/native/actions/state.hpp"
#include "cli/src/native/cdp/client.hpp"
#include "cli/src/runtime/runtime.hpp"

namespace corvane::actions {

namespace {

std::string text_param(const Json& params, std::string_view key) {
  if (!params.is_object()) return {};
  auto found = params.find(key);
  return found != params.end() && found->is_string() ? found->get<std::string>() : std::string();
}

boost::asio::awaitable<void> run_dialog_task(std::shared_ptr<cdp::CdpClient> client, cdp::SessionEvents events) {
  for (;;) {
    auto next = events.receive();
    auto event = co_await std::move(next);
    if (!event) co_return;  // the connection ended
    const cdp::CdpEvent& e = **event;
    std::string type = text_param(e.params, "type");
    if (!auto_dismisses(type)) continue;
    fmt::print(stderr, "[auto-dismiss] {} dialog: {}\n", type, text_param(e.params, "message"));
    auto op = client->send_command("Page.handleJavaScriptDialog", Json{{"accept", true}}, e.session_id);
    auto handled = co_await std::move(op);
    if (!handled) fmt::print(stderr, "[auto-dismiss] failed to dismiss {} dialog: {}\n", type, handled.error());
  }
}

}  // namespace

bool auto_dismisses(std::string_view dialog_type) { return dialog_type == "alert" || dialog_type == "beforeunload"; }

void DaemonState::start_dialog_handler() {
  if (auto task = std::exchange(dialog_task, std::nullopt)) task->cancel();
  if (!auto_dialog || !browser || !browser->client || !runtime) return;
  // Dialog events come through a queue that never drops them, whatever
  // session queue their page has: a missed alert would block its page.
  auto events = browser->client->subscribe_methods({std::string(kDialogOpening)});
  dialog_task = runtime::spawn(runtime->executor(), run_dialog_task(browser->client, std::move(events)));
}

}  // namespace corvane::actions
