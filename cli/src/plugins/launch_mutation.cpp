/*
 * Turns a plugin's reply into launch changes, all or nothing: one member of the wrong type rejects
 * the whole mutation.
 */
#include "cli/src/plugins/launch_mutation.hpp"

#include "cli/src/plugins/plugin_protocol.hpp"

namespace corvane::plugins {
namespace {

using json::Json;

// A list of texts that may be omitted (then empty) but not null.
bool read_texts(const Json& object, std::string_view key, std::vector<std::string>& out) {
  auto it = object.find(key);
  if (it == object.end()) return true;
  if (!it->is_array()) return false;
  for (const auto& item : *it) {
    // Earlier items may already be in the output; that does no harm because read_mutation then
    // drops the whole mutation.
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
  // Null counts as absent here, while a null list is refused. An empty text is kept as a set
  // value.
  if (auto it = value.find("userAgent"); it != value.end() && !it->is_null()) {
    if (!it->is_string()) return std::nullopt;
    mutation.user_agent = it->get<std::string>();
  }
  return mutation;
}

}  // namespace

std::optional<std::optional<LaunchMutation>> read_launch_mutation(const Json& reply) {
  return read_reply_result<LaunchMutation>(reply, "launch", read_mutation);
}

}  // namespace corvane::plugins
