#include "cli/src/plugins/launch_mutation.hpp"

namespace corvane::plugins {
namespace {

using json::Json;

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

}  // namespace

std::optional<std::optional<LaunchMutation>> read_launch_mutation(const Json& reply) {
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

}  // namespace corvane::plugins
