#include "cli/src/native/actions/launch/launch_plugins.hpp"

#include <chrono>
#include <optional>

#include <fmt/format.h>

#include "cli/src/native/actions/state.hpp"
#include "cli/src/plugins/launch_mutation.hpp"
#include "cli/src/plugins/plugin_protocol.hpp"
#include "cli/src/util/env.hpp"

namespace corvane::actions {
namespace {

using json::Json;

constexpr std::chrono::seconds kMutatorTimeout{15};

Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

Json mutation_request(const DaemonState& state, const cdp::LaunchOptions& options) {
  Json launch = Json::object();
  launch["headless"] = options.headless;
  launch["engine"] = env::get("CORVANE_ENGINE").value_or("chrome");
  launch["args"] = options.args;
  launch["extensions"] = options.extensions ? Json(*options.extensions) : Json(nullptr);
  launch["userAgent"] = optional_text(options.user_agent);
  launch["colorScheme"] = optional_text(options.color_scheme);
  launch["downloadPath"] = optional_text(options.download_path);
  launch["hideScrollbars"] = options.hide_scrollbars;
  launch["allowFileAccess"] = options.allow_file_access;
  launch["webgpu"] = options.webgpu;
  launch["noXvfb"] = options.no_xvfb;
  Json request = Json::object();
  request["session"] = state.session;
  request["launchOptions"] = std::move(launch);
  return request;
}

}  // namespace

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

boost::asio::awaitable<Result<void>> apply_launch_mutator_plugins(const plugins::PluginList& plugins,
                                                                  DaemonState& state, cdp::LaunchOptions& options) {
  state.launch_plugin_init_scripts.clear();
  const auto mutators = plugins::resolved_plugins_with_capability(plugins, plugins::kLaunchMutate);
  if (mutators.empty()) co_return Result<void>{};
  if (!state.runtime) co_return fail("the engine has no runtime to run launch plugins on");

  const Json request = mutation_request(state, options);
  std::vector<plugins::LaunchMutation> mutations;
  for (const auto* plugin : mutators) {
    const std::string capability(plugins::kLaunchMutate);
    auto op = plugins::invoke_plugin(*state.runtime, *plugin, capability, capability, request, kMutatorTimeout);
    Result<Json> reply = co_await std::move(op);
    if (!reply) co_return fail(std::move(reply.error()));
    auto mutation = plugins::read_launch_mutation(*reply);
    if (!mutation) co_return fail(fmt::format("Launch mutator plugin '{}' returned invalid JSON", plugin->name));
    if (*mutation) mutations.push_back(std::move(**mutation));
  }

  for (auto& mutation : mutations) {
    options.args.insert(options.args.end(), mutation.args.begin(), mutation.args.end());
    if (!mutation.extensions.empty()) {
      if (!options.extensions) options.extensions.emplace();
      options.extensions->insert(options.extensions->end(), mutation.extensions.begin(), mutation.extensions.end());
    }
    if (mutation.user_agent) options.user_agent = std::move(mutation.user_agent);
    state.launch_plugin_init_scripts.insert(state.launch_plugin_init_scripts.end(), mutation.init_scripts.begin(),
                                            mutation.init_scripts.end());
  }
  co_return Result<void>{};
}

}  // namespace corvane::actions
