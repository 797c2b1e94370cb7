#pragma once
// The plugins in force for a launch and the policy names of their use.

#include <string>
#include <string_view>
#include <vector>

#include "cli/src/plugins/plugins.hpp"
#include "cli/src/util/json.hpp"

namespace corvane::actions {

// The command's `plugins` when it reads as a plugin list, else CORVANE_PLUGINS.
plugins::PluginList plugins_from_command_or_env(const json::Json& command);

// "plugin:{provider}:browser.provider" when the last plugin of that exact
// name declares the capability.
void append_browser_provider_policy_action_for(std::vector<std::string>& names, std::string_view provider,
                                               const plugins::PluginList& plugins);
// "plugin:{name}:launch.mutate" for every plugin resolved for the capability.
void append_launch_mutator_policy_actions_for(std::vector<std::string>& names, const plugins::PluginList& plugins);

}  // namespace corvane::actions
