/*
 * Evaluates a script in the active page and parses the text it returns as JSON, failing at the
 * first step that fails.
 */
#include "cli/src/native/actions/react/page_frame.hpp"

#include "cli/src/native/actions/response.hpp"

namespace corvane::actions {

boost::asio::awaitable<Result<Json>> run_react_script(DaemonState& state, std::string script,
                                                      std::string_view label) {
  if (!state.browser) co_return fail("Browser not launched");
  auto evaluating = state.browser->evaluate(std::move(script));
  auto value = co_await std::move(evaluating);
  if (!value) co_return fail(std::move(value.error()));
  // The label serves only the parse messages; evaluation errors above go out without it.
  co_return parse_json_string(*value, label);
}

}  // namespace corvane::actions
