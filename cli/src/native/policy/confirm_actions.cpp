/*
 * Builds a set of action names from a list or the environment and answers membership queries.
 * Names are lower-cased on the way in and again on lookup by the same function, which the exact
 * comparison of the set relies on.
 */
#include "cli/src/native/policy/confirm_actions.hpp"

#include "cli/src/util/env.hpp"
#include "cli/src/validation/session_name.hpp"
#include "cli/src/validation/text_case.hpp"

namespace corvane::policy {

std::optional<ConfirmActions> ConfirmActions::parse(std::string_view list) {
  std::set<std::string, std::less<>> names;
  for (const auto& item : env::split_list(list)) names.insert(validation::lower_case(item));
  if (names.empty()) return std::nullopt;
  return ConfirmActions(std::move(names));
}

std::optional<ConfirmActions> ConfirmActions::from_env() {
  auto value = env::get("CORVANE_CONFIRM_ACTIONS");
  if (!value || !validation::is_valid_utf8(*value)) return std::nullopt;
  return parse(*value);
}

bool ConfirmActions::requires_confirmation(std::string_view action) const {
  return names_.contains(validation::lower_case(action));
}

}  // namespace corvane::policy
