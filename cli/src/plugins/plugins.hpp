#pragma once
// Configured plugins: outside programs that provide browsers, change local
// launches or resolve credentials, and the policy names of their capabilities.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/src/util/json.hpp"

namespace corvane::plugins {

using Json = json::Json;

inline constexpr std::string_view kBrowserProvider = "browser.provider";
inline constexpr std::string_view kLaunchMutate = "launch.mutate";
inline constexpr std::string_view kCredentialRead = "credential.read";

struct PluginConfig {
  std::string name;
  std::string command;
  std::vector<std::string> args;
  std::vector<std::string> capabilities;
  std::optional<std::string> source;

  bool operator==(const PluginConfig&) const = default;
};

using PluginList = std::vector<PluginConfig>;

// A JSON array of entries (objects, or arrays in member order); nothing when
// any entry does not read.
std::optional<PluginList> read_plugin_list(const Json& value);
// The same from text, strictly: an entry that names a member twice, or
// anything after the array, makes the whole list unreadable.
std::optional<PluginList> read_plugin_list_text(std::string_view text);
// The list in CORVANE_PLUGINS, read afresh; empty when unset or unreadable.
PluginList plugins_from_env();

// The last entry with exactly this name.
const PluginConfig* find_plugin(const PluginList& plugins, std::string_view name);
bool plugin_has_capability(const PluginConfig& plugin, std::string_view capability);
// The entries declaring the capability, the last definition of each name
// counting, in list order.
std::vector<const PluginConfig*> resolved_plugins_with_capability(const PluginList& plugins,
                                                                 std::string_view capability);
// "plugin:{name}:{capability}".
std::string plugin_policy_action(std::string_view name, std::string_view capability);

}  // namespace corvane::plugins
