#pragma once
// The answer of a "launch.mutate" plugin: what it asks to change in a local
// launch before it starts.

#include <optional>
#include <string>
#include <vector>

#include "cli/src/util/json.hpp"

namespace corvane::plugins {

struct LaunchMutation {
  std::vector<std::string> args;
  std::vector<std::string> extensions;
  std::vector<std::string> init_scripts;
  std::optional<std::string> user_agent;
};

// The reply's mutation (under `launch`, else `data`): none inside the outer
// optional when the reply carries none, nothing at all when it does not read.
std::optional<std::optional<LaunchMutation>> read_launch_mutation(const json::Json& reply);

}  // namespace corvane::plugins
