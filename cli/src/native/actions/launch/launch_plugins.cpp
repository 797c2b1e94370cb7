#include "cli/src/native/actions/launch/launch_plugins.hpp"

namespace corvane::actions {

plugins::PluginList plugins_from_command_or_env(const json::Json& command) {
  if (command.is_object()) {
    auto it = command.find("plugins");
    if (it != command.end())
      if (auto list = plugins::read_plugin_list(*it)) return std::move(*list);
  }
  return plugins::plugins_from_env();
}

void append_browser_provider_policy_action_for(std::vector<std::string>& names, std::string_view provider,
                                               const plugins::PluginList& plugins) {
  const auto* plugin = plugins::find_plugin(plugins, provider);
  if (plugin && plugins::plugin_has_capability(*plugin, plugins::kBrowserProvider))
    names.push_back(plugins::plugin_policy_action(plugin->name, plugins::kBrowserProvider));
}

void append_launch_mutator_policy_actions_for(std::vector<std::string>& names, const plugins::PluginList& plugins) {
  for (const auto* plugin : plugins::resolved_plugins_with_capability(plugins, plugins::kLaunchMutate))
    names.push_back(plugins::plugin_policy_action(plugin->name, plugins::kLaunchMutate));
}

}  // namespace corvane::actions
