#pragma once
// The plugins in force for a launch, the policy names of their use, and the
// launch mutator plugins that adjust a local launch before it starts.

#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "cli/src/native/cdp/launch_options.hpp"
#include "cli/src/plugins/plugins.hpp"
#include "cli/src/util/json.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::actions {

struct DaemonState;

// The command's `plugins` when it reads as a plugin list, else CORVANE_PLUGINS.
plugins::PluginList plugins_from_command_or_env(const json::Json& command);

// "plugin:{provider}:browser.provider" when the last plugin of that exact
// name declares the capability.
void append_browser_provider_policy_action_for(std::vector<std::string>& names, std::string_view provider,
                                               const plugins::PluginList& plugins);
// "plugin:{name}:launch.mutate" for every plugin resolved for the capability.
void append_launch_mutator_policy_actions_for(std::vector<std::string>& names, const plugins::PluginList& plugins);

// Asks every "launch.mutate" plugin, one after another and each with the same
// description of the planned launch, then applies their answers in plugin
// order: arguments and extensions appended, the user agent replaced, init
// scripts collected in `state.launch_plugin_init_scripts` (emptied first).
// The first failure ends it before anything is applied.
boost::asio::awaitable<Result<void>> apply_launch_mutator_plugins(const plugins::PluginList& plugins,
                                                                  DaemonState& state, cdp::LaunchOptions& options);

}  // namespace corvane::actions
