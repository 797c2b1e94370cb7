/*
 * Resolves a command that the policy check put on hold. Confirming sends it back through the
 * dispatcher with its names approved, and denying passes the pending slot on to the confirmation
 * code.
 */
#include "cli/src/native/actions/confirm.hpp"

#include "cli/src/native/actions/dispatcher.hpp"

namespace corvane::actions {

boost::asio::awaitable<Result<Json>> handle_confirm(const Json& command, DaemonState& state) {
  std::optional<confirmation::ConfirmRun> run;
  {
    auto filter = co_await state.domain_filter->lock.read();
    const auto& value = state.domain_filter->value;
    auto begun = confirmation::begin_confirm(
        command, confirmation::ConfirmationSlots{state.pending_confirmation, state.approved_actions},
        state.action_policy ? &*state.action_policy : nullptr, value ? &*value : nullptr);
    if (!begun) co_return fail(std::move(begun.error()));
    run.emplace(std::move(*begun));
  }
  // The filter guard ended with the block above, so the nested command does not run under that
  // read lock.
  Json nested = co_await execute_command(state, run->held_command());
  co_return run->data(std::move(nested));
}

boost::asio::awaitable<Result<Json>> handle_deny(const Json& command, DaemonState& state) {
  co_return confirmation::handle_deny(command, state.pending_confirmation);
}

}  // namespace corvane::actions
