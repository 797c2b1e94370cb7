#pragma once
// Policy action names that always need the caller's confirmation, whatever the
// policy file says.

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace corvane::policy {

class ConfirmActions {
 public:
  // From a comma-separated list: items trimmed and lower-cased, empty items
  // dropped, duplicates merged. Nothing when no name remains.
  static std::optional<ConfirmActions> parse(std::string_view list);
  // From CORVANE_CONFIRM_ACTIONS.
  static std::optional<ConfirmActions> from_env();

  // Whether the name is in the set; compared in lower case, so the letter case
  // of the action name does not matter.
  bool requires_confirmation(std::string_view action) const;

  const std::set<std::string, std::less<>>& names() const { return names_; }

 private:
  explicit ConfirmActions(std::set<std::string, std::less<>> names) : names_(std::move(names)) {}
  std::set<std::string, std::less<>> names_;
};

}  // namespace corvane::policy
