#include "cli/src/native/actions/react/page_frame.hpp"

#include "cli/src/native/actions/react/operations.js.hpp"
#include "cli/src/native/actions/react/pick_renderer.js.hpp"
#include "cli/src/native/actions/response.hpp"
#include "cli/src/native/actions/scripts/page_script.hpp"

namespace corvane::actions {

std::string with_page_helpers(std::string_view script) {
  return splice(splice(script, "{{PICK_RI}}", page_js::react_pick_renderer), "{{OPERATIONS}}",
                page_js::react_operations);
}

boost::asio::awaitable<Result<Json>> run_react_script(DaemonState& state, std::string script,
                                                      std::string_view label) {
  if (!state.browser) co_return fail("Browser not launched");
  auto evaluating = state.browser->evaluate(with_page_helpers(script));
  auto value = co_await std::move(evaluating);
  if (!value) co_return fail(std::move(value.error()));
  co_return parse_json_string(*value, label);
}

}  // namespace corvane::actions
