#pragma once
// The state file commands that need no browser: "state_list", "state_show",
// "state_clear", "state_clean" and "state_rename", on the files of the
// session's sessions directory (or the path a command names).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cli/src/util/json.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::state {

using json::Json;

// The command's data or message; nothing when its `action` is none of the
// five.
std::optional<Result<Json>> dispatch_state_command_for_namespace(const Json& command,
                                                                 std::optional<std::string_view> ns);

// The file entry of `path`, its `summary` and the document as `state`.
Result<Json> state_show(const std::string& path);

// Deletes the state files older than `days` days: `cleaned` (removed),
// `keptCount` and `days`.
Json state_clean_for_namespace(std::uint64_t days, std::optional<std::string_view> ns);

}  // namespace corvane::state
