/*
 * Turns a handler's outcome into the response the client receives and reports it to the dashboard.
 * The envelope is built first, then a further drain of browser events may replace it, and only
 * afterwards are the reference generation, the active target and the warnings written, so they
 * describe the state after the drain. The dashboard gets a redacted copy at the end, while the
 * caller's response keeps its data whole.
 */
#include "cli/src/native/actions/post_process.hpp"

#include <fmt/format.h>

#include "cli/src/native/actions/interaction/entered_text.hpp"
#include "cli/src/native/actions/stream/shown_values.hpp"
#include "cli/src/native/actions/launch/session_binding.hpp"
#include "cli/src/native/actions/read/read_command.hpp"
#include "cli/src/native/actions/restore_config.hpp"
#include "cli/src/native/actions/webmcp/context_step.hpp"

namespace corvane::actions {

namespace {

// Null stands for both cases without a target: no browser, or a browser that can't name its active
// tab.
Json active_target(const DaemonState& state) {
  if (!state.browser) return nullptr;
  auto id = state.browser->active_target_id();
  return id ? Json(*id) : Json(nullptr);
}

}  // namespace

boost::asio::awaitable<Json> post_process(DaemonState& state, CommandContext context, Result<Json> outcome) {
  // A failed command doesn't trigger the validation, and neither does a launch.
  if (outcome && context.action != "launch") co_await validate_restore_if_pending(state);

  std::optional<std::string> binding_warning;
  // Skip-launch actions neither count as activity nor write the tab binding. For the others a
  // binding that can't be written is only a warning, as the command itself has already run.
  if (!context.skip) {
    state.last_command_at = Clock::now();
    if (auto persisted = maybe_persist_tab_binding(state); !persisted) binding_warning = persisted.error();
  }

  Json response = outcome ? success_response(context.id, std::move(*outcome))
                          : handler_error_response(context.id, context.action, outcome.error());
  attach_tab_gone_data(response, state);
  if (binding_warning)
    response["warning"] = fmt::format(
        "Failed to persist the session tab binding: {}.{}", *binding_warning,
        state.pin_tab ? " --pin-tab isolation may not survive a daemon restart until the binding persists." : "");
  inject_lifecycle(response, state.lifecycle(), context.flags);

  // A failed drain turns even a successful command into an error. The new response starts bare, so
  // the tab-gone data and the lifecycle have to be attached again.
  if (auto drained = co_await state.drain_cdp_events_background(); !drained) {
    response = error_response(context.id, to_ai_friendly_error(drained.error()));
    attach_tab_gone_data(response, state);
    inject_lifecycle(response, state.lifecycle(), context.flags);
  }

  std::uint64_t generation = state.ref_map.generation();
  Json target = active_target(state);
  response["refGeneration"] = generation;
  response["scopeSwitched"] = context.scope_switched;
  response["targetId"] = target;
  if (auto data = response.find("data"); data != response.end() && data->is_object()) {
    (*data)["refGeneration"] = generation;
    // A target the handler reported itself is kept, whereas `refGeneration` in the data is
    // overwritten with the current one.
    if (!data->contains("targetId")) (*data)["targetId"] = target;
  }

  auto attaching = attach_webmcp_availability(response, context.action, state);
  co_await std::move(attaching);

  // There is one `warning` field, so an open dialog takes the place of a binding warning set
  // above. The "dialog" command is left out because it is the one that deals with the dialog.
  if (context.action != "dialog" && state.pending_dialog)
    response["warning"] = fmt::format(
        "A JavaScript {} dialog is blocking the page: \"{}\" — use `dialog accept` or `dialog dismiss` to resolve it",
        state.pending_dialog->dialog_type, state.pending_dialog->message);

  if (auto server = state.stream_server) {
    if (server->has_feed_readers()) {
      auto success = response.find("success");
      auto data = response.find("data");
      auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - context.started);
      // The hiding steps below edit this copy; applied to the response itself they would take the
      // values from the caller too.
      Json shown = data != response.end() ? *data : Json(nullptr);
      hide_entered_text_in_data(context.action, shown);
      hide_stored_values_in_data(context.action, shown);
      if (context.action == "read") hide_read_user_info(shown);
      server->broadcast_result(context.id, context.action, success != response.end() && *success == Json(true),
                               shown, static_cast<std::uint64_t>(elapsed.count()));
    }
    // The tab list is kept for the clients that connect later.
    if (state.browser) {
      // Without an active session the binding is sent empty, and the tab list still goes out.
      auto session_id = state.browser->active_session_id();
      std::optional<std::string> bound = session_id ? std::optional<std::string>(*session_id) : std::nullopt;
      auto binding = server->bind_cdp_session_and_broadcast_tabs(std::move(bound), state.browser->tab_list());
      co_await std::move(binding);
    }
  }
  co_return response;
}

}  // namespace corvane::actions
