/*
 * Turns JSON into plugin entries and answers lookups on the resulting list. Both list readers end
 * in `read_entry`, which fills an entry through `read_member`; the text reader first gathers each
 * object name by name so that repeats are noticed. One unreadable entry fails the whole list, and
 * `plugins_from_env` turns that failure into an empty list. The lookups return pointers into the
 * caller's list, which must outlive them and stay unmodified while they are in use.
 */
#include "cli/src/plugins/plugins.hpp"

#include <set>

#include <fmt/format.h>

#include "cli/src/util/env.hpp"
#include "cli/src/util/json_text.hpp"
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
      // A null source counts as absent; null for one of the other four members fails the read.
      if (value.is_null()) return true;
      return read_text(value, out.source.emplace());
  }
}

// Absent members keep their defaults, and object members with unknown names are ignored. As an
// array, ["a", "run"] gives name "a" and command "run" with the rest empty; a sixth element makes
// the entry unreadable.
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

// One entry of a list read from text; an object that names a member twice
// does not read.
std::optional<PluginConfig> read_entry_text(json::TextReader& reader) {
  Json value;
  // An object is taken apart by hand because a repeated name can no longer be seen once it is a
  // finished Json object.
  if (reader.peek_ws() != '{') {
    if (!reader.value(&value)) return std::nullopt;
    return read_entry(value);
  }
  if (!reader.enter()) return std::nullopt;
  reader.eat();
  value = Json::object();
  std::string scratch;
  bool first = true;
  bool ok = true;
  for (;;) {
    int next = reader.next_key(first);
    // Zero is the regular end of the object and a negative result a failure; `ok` keeps the two
    // apart after the loop.
    if (next <= 0) {
      ok = next == 0;
      break;
    }
    reader.eat();
    std::string_view key;
    if (!reader.string(scratch, key) || !reader.colon()) return std::nullopt;
    // `fresh` is false when the name is already present, so {"x":1,"x":2} fails even though "x" is
    // no plugin member.
    auto [slot, fresh] = value.get_ref<Json::object_t&>().try_emplace(std::string(key));
    if (!fresh || !reader.value(&slot->second)) return std::nullopt;
  }
  reader.leave();
  if (!ok || !reader.end_map()) return std::nullopt;
  return read_entry(value);
}

}  // namespace

// The function-level try gives exceptions thrown while reading the same empty result as malformed
// text.
std::optional<PluginList> read_plugin_list_text(std::string_view text) try {
  json::TextReader reader(text);
  if (reader.peek_ws() != '[' || !reader.enter()) return std::nullopt;
  reader.eat();
  PluginList list;
  bool first = true;
  for (;;) {
    int next = reader.next_element(first);
    if (next < 0) return std::nullopt;
    if (next == 0) break;
    auto entry = read_entry_text(reader);
    if (!entry) return std::nullopt;
    list.push_back(std::move(*entry));
  }
  reader.leave();
  if (!reader.end_seq() || !reader.end()) return std::nullopt;
  return list;
} catch (const std::exception&) {
  return std::nullopt;
}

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
  return read_plugin_list_text(*text).value_or(PluginList{});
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
    // The name is marked as seen before the capability is checked, so a later definition without
    // the capability hides an earlier one that has it. For a (with), b (with), a (without), the
    // result is just b.
    if (!seen.insert(it->name).second) continue;
    if (plugin_has_capability(*it, capability)) selected.push_back(&*it);
  }
  // Collected from the back, so reversed again into list order.
  return {selected.rbegin(), selected.rend()};
}

std::string plugin_policy_action(std::string_view name, std::string_view capability) {
  return fmt::format("plugin:{}:{}", name, capability);
}

}  // namespace corvane::plugins
