/*
 * Validates the fiber id of an inspect command and runs the page script built for it; the parsed
 * answer of the script is returned as it is.
 */
#include "cli/src/native/actions/react/inspect.hpp"

#include <string>

#include "cli/src/native/actions/react/page_frame.hpp"
#include "cli/src/native/react/page_scripts.hpp"

namespace corvane::actions {

std::optional<std::int64_t> inspect_fiber_id(const Json& command) {
  const Json* value = json::member(command, "fiberId");
  if (!value || !value->is_number_integer()) return std::nullopt;
  // Values past the signed range would turn negative in the conversion: 9223372036854775807
  // passes, 9223372036854775808 counts as no id.
  if (value->is_number_unsigned() && value->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
    return std::nullopt;
  return value->get<std::int64_t>();
}

boost::asio::awaitable<Result<Json>> handle_react_inspect(DaemonState& state, const Json& command) {
  if (!state.browser) co_return fail("Browser not launched");
  auto id = inspect_fiber_id(command);
  if (!id) co_return fail("Missing 'fiberId' parameter (numeric React fiber id)");
  auto running = run_react_script(state, react::inspect_script(*id),
                                  "react inspect");
  co_return co_await std::move(running);
}

}  // namespace corvane::actions
