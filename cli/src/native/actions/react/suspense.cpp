/*
 * Runs the Suspense script in the page and answers with either a text report or JSON boundaries.
 * The document is parsed in both cases, so malformed data fails whatever form was asked for.
 */
#include "cli/src/native/actions/react/suspense.hpp"

#include <string_view>

#include "cli/src/native/actions/react/page_frame.hpp"
#include "cli/src/native/react/page_scripts.hpp"
#include "cli/src/native/react/suspense.hpp"
#include "cli/src/native/react/suspense_report.hpp"

namespace corvane::actions {

namespace {

// True only for the boolean true; a missing key, 1 or "true" counts as false.
bool flag_true(const Json& command, std::string_view key) {
  const Json* value = json::member(command, key);
  return value && value->is_boolean() && value->get<bool>();
}

}  // namespace

boost::asio::awaitable<Result<Json>> handle_react_suspense(DaemonState& state, const Json& command) {
  auto running = run_react_script(state, react::suspense_script(), "react suspense");
  auto document = co_await std::move(running);
  if (!document) co_return fail(std::move(document.error()));
  auto boundaries = react::parse_boundaries(*document);
  if (!boundaries) co_return fail(std::move(boundaries.error()));
  const bool only_dynamic = flag_true(command, "onlyDynamic");
  if (!flag_true(command, "json")) co_return Json{{"report", react::format_suspense_report(*boundaries, only_dynamic)}};
  // Without the filter the page's own document is passed on, not one rebuilt from the parsed
  // boundaries.
  if (!only_dynamic) co_return Json{{"boundaries", std::move(*document)}};
  // The filtered list is written anew from the parsed boundaries. When none is dynamic it is an
  // empty array, not null.
  Json dynamic = Json::array();
  for (const auto& b : *boundaries)
    if (react::is_dynamic(b)) dynamic.push_back(react::boundary_json(b));
  co_return Json{{"boundaries", std::move(dynamic)}};
}

}  // namespace corvane::actions
