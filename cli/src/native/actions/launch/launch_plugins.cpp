#include "cli/src/native/actions/launch/launch_plugins.hpp"

#include <chrono>
#include <optional>

#include <fmt/format.h>

#include "cli/src/native/actions/state.hpp"
#include "cli/src/plugins/plugin_protocol.hpp"
#include "cli/src/util/env.hpp"

namespace corvane::actions {
namespace {

using json::Json;

constexpr std::chrono::seconds kMutatorTimeout{15};

// What one mutator asks for.
struct LaunchMutation {
  std::vector<std::string> args;
  std::vector<std::string> extensions;
  std::vector<std::string> init_scripts;
  std::optional<std::string> user_agent;
};

// A list of texts that may be omitted (then empty) but not null.
bool read_texts(const Json& object, std::string_view key, std::vector<std::string>& out) {
  auto it = object.find(key);
  if (it == object.end()) return true;
  if (!it->is_array()) return false;
  for (const auto& item : *it) {
    if (!item.is_string()) return false;
    out.push_back(item.get<std::string>());
  }
  return true;
}

std::optional<LaunchMutation> read_mutation(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  LaunchMutation mutation;
  if (!read_texts(value, "args", mutation.args) || !read_texts(value, "extensions", mutation.extensions) ||
      !read_texts(value, "initScripts", mutation.init_scripts))
    return std::nullopt;
  if (auto it = value.find("userAgent"); it != value.end() && !it->is_null()) {
    if (!it->is_string()) return std::nullopt;
    mutation.user_agent = it->get<std::string>();
  }
  return mutation;
}

// The reply's mutation (under `launch`, else `data`); none inside the outer
// optional when the reply carries none, nothing at all when it doesn't read.
std::optional<std::optional<LaunchMutation>> read_reply(const Json& reply) {
  if (!reply.is_object()) return std::nullopt;
  auto protocol = reply.find("protocol");
  auto success = reply.find("success");
  if (protocol == reply.end() || !protocol->is_string() || success == reply.end() || !success->is_boolean())
    return std::nullopt;
  for (const char* key : {"launch", "data"}) {
    auto it = reply.find(key);
    if (it == reply.end() || it->is_null()) continue;
    auto mutation = read_mutation(*it);
    if (!mutation) return std::nullopt;
    return std::optional<LaunchMutation>(std::move(*mutation));
  }
  return std::optional<LaunchMutation>{};
}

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
  std::vector<LaunchMutation> mutations;
  for (const auto* plugin : mutators) {
    const std::string capability(plugins::kLaunchMutate);
    auto op = plugins::invoke_plugin(*state.runtime, *plugin, capability, capability, request, kMutatorTimeout);
    Result<Json> reply = co_await std::move(op);
    if (!reply) co_return fail(std::move(reply.error()));
    auto mutation = read_reply(*reply);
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
