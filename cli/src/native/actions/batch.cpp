/*
 * Runs a list of commands one after the other through execute_command and stops at the first that
 * fails.
 */
#include "cli/src/native/actions/batch.hpp"

#include <fmt/format.h>

#include "cli/src/native/actions/dispatcher.hpp"

namespace corvane::actions {

using json::member;

boost::asio::awaitable<Result<Json>> handle_batch(const Json& command, DaemonState& state) {
  const Json* commands = member(command, "commands");
  if (!commands || !commands->is_array() || commands->empty())
    co_return fail("batch needs `commands`: a non-empty array of command objects");
  // All entries are checked before the first one runs, so a bad entry late in the list leaves no
  // half-done batch.
  for (const Json& each : *commands) {
    if (!each.is_object()) co_return fail("batch needs `commands`: a non-empty array of command objects");
    if (const std::string* action = json::text_member(each, "action"); action && *action == "batch")
      co_return fail("A batch cannot hold another batch");
  }
  Json results = Json::array();
  for (const Json& each : *commands) {
    Json answer = co_await execute_command(state, each);
    // An answer without `success` counts as failed. `results` holds only the earlier successes, so
    // after two of five the message says "3 of 5"; their answers are dropped, but their effects
    // remain.
    if (!answer.value("success", false)) {
      const std::string* action = json::text_member(each, "action");
      co_return fail(fmt::format("Batch command {} of {} ({}) failed: {}", results.size() + 1, commands->size(),
                                 action ? *action : "", answer.value("error", std::string("no message"))));
    }
    results.push_back(std::move(answer));
  }
  co_return Json{{"results", std::move(results)}};
}

}  // namespace corvane::actions
