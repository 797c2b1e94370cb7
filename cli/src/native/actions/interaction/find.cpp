#include "cli/src/native/actions/interaction/find.hpp"

#include <array>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace corvane::actions {

Result<void> validate_find_subaction(std::string_view action, const json::Json& command) {
  static constexpr std::array<std::string_view, 8> kFinders = {
      "nth", "getbyrole", "getbytext", "getbylabel", "getbytitle", "getbytestid", "getbyalttext", "getbyplaceholder"};
  static constexpr std::array<std::string_view, 5> kSubactions = {"click", "fill", "check", "hover", "text"};
  if (std::find(kFinders.begin(), kFinders.end(), action) == kFinders.end()) return {};
  std::string subaction = "click";
  if (command.is_object())
    if (auto it = command.find("subaction"); it != command.end() && it->is_string()) subaction = it->get<std::string>();
  if (std::find(kSubactions.begin(), kSubactions.end(), subaction) != kSubactions.end()) return {};
  return fail(fmt::format("Unknown action '{}' for find. Valid actions: {}.", subaction,
                          fmt::join(kSubactions, ", ")));
}

}  // namespace corvane::actions
