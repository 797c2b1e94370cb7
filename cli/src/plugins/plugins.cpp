#include "cli/src/plugins/plugins.hpp"

#include <set>

#include <fmt/format.h>

#include "cli/src/util/env.hpp"
#include "cli/src/validation/session_name.hpp"

namespace corvane::plugins {

namespace {

bool read_text(const Json& value, std::string& out) {
  if (!value.is_string()) return false;
  out = value.get<std::string>();
  return true;
}

bool read_texts(const Json& value, std::vector<std::string>& out) {
  if (!value.is_array()) return false;
  for (const auto& item : value) {
    if (!item.is_string()) return false;
    out.push_back(item.get<std::string>());
  }
  return true;
}

// Member `index` of the entry in table order: name, command, args,
// capabilities, source.
bool read_member(std::size_t index, const Json& value, PluginConfig& out) {
  switch (index) {
    case 0: return read_text(value, out.name);
    case 1: return read_text(value, out.command);
    case 2: return read_texts(value, out.args);
    case 3: return read_texts(value, out.capabilities);
    default:
      if (value.is_null()) return true;
      return read_text(value, out.source.emplace());
  }
}

std::optional<PluginConfig> read_entry(const Json& value) {
  static constexpr std::string_view kMembers[] = {"name", "command", "args", "capabilities", "source"};
  PluginConfig out;
  if (value.is_object()) {
    for (std::size_t i = 0; i < std::size(kMembers); ++i) {
      auto it = value.find(kMembers[i]);
      if (it != value.end() && !read_member(i, *it, out)) return std::nullopt;
    }
    return out;
  }
  if (value.is_array() && value.size() <= std::size(kMembers)) {
    for (std::size_t i = 0; i < value.size(); ++i)
      if (!read_member(i, value[i], out)) return std::nullopt;
    return out;
  }
  return std::nullopt;
}

}  // namespace

std::optional<PluginList> read_plugin_list(const Json& value) {
  if (!value.is_array()) return std::nullopt;
  PluginList list;
  for (const auto& item : value) {
    auto entry = read_entry(item);
    if (!entry) return std::nullopt;
    list.push_back(std::move(*entry));
  }
  return list;
}

PluginList plugins_from_env() {
  auto text = env::get("CORVANE_PLUGINS");
  if (!text || !validation::is_valid_utf8(*text)) return {};
  auto value = json::parse(*text);
  if (!value) return {};
  return read_plugin_list(*value).value_or(PluginList{});
}

const PluginConfig* find_plugin(const PluginList& plugins, std::string_view name) {
  for (auto it = plugins.rbegin(); it != plugins.rend(); ++it)
    if (it->name == name) return &*it;
  return nullptr;
}

bool plugin_has_capability(const PluginConfig& plugin, std::string_view capability) {
  for (const auto& c : plugin.capabilities)
    if (c == capability) return true;
  return false;
}

std::vector<const PluginConfig*> resolved_plugins_with_capability(const PluginList& plugins,
                                                                 std::string_view capability) {
  std::vector<const PluginConfig*> selected;
  std::set<std::string_view> seen;
  for (auto it = plugins.rbegin(); it != plugins.rend(); ++it) {
    if (!seen.insert(it->name).second) continue;
    if (plugin_has_capability(*it, capability)) selected.push_back(&*it);
  }
  return {selected.rbegin(), selected.rend()};
}

std::string plugin_policy_action(std::string_view name, std::string_view capability) {
  return fmt::format("plugin:{}:{}", name, capability);
}

}  // namespace corvane::plugins
