#include "cli/src/native/cookies/cookie.hpp"

namespace corvane::cookies {

namespace {

// The forms a partition key is written in.
enum class KeyForm { browser, state_file };

// Fills `out` (a Json or an ordered_json) in field order.
template <class Object>
void fill(Object& out, const Cookie& cookie, KeyForm form) {
  out["name"] = cookie.name;
  out["value"] = cookie.value;
  out["domain"] = cookie.domain;
  out["path"] = cookie.path;
  out["expires"] = cookie.expires.value_or(0.0);
  out["size"] = cookie.size.value_or(0);
  out["httpOnly"] = cookie.httpOnly.value_or(false);
  out["secure"] = cookie.secure.value_or(false);
  out["session"] = cookie.session.value_or(false);
  if (cookie.sameSite) out["sameSite"] = *cookie.sameSite;
  if (!cookie.partitionKey) return;
  const PartitionKey& key = *cookie.partitionKey;
  if (form == KeyForm::browser) {
    Object object = Object::object();
    object["topLevelSite"] = key.topLevelSite;
    object["hasCrossSiteAncestor"] = key.hasCrossSiteAncestor;
    out["partitionKey"] = std::move(object);
  } else {
    out["partitionKey"] = key.topLevelSite;
    out["_crHasCrossSiteAncestor"] = key.hasCrossSiteAncestor;
  }
}

template <class Object>
Object written(const Cookie& cookie, KeyForm form) {
  Object out = Object::object();
  fill(out, cookie, form);
  return out;
}

std::optional<bool> flag(const Json& object, std::string_view key) {
  const Json* value = json::member(object, key);
  if (value && value->is_boolean()) return value->get<bool>();
  return std::nullopt;
}

}  // namespace

Json cookie_to_json(const Cookie& cookie) { return written<Json>(cookie, KeyForm::browser); }

Json cookie_param(const Cookie& cookie) { return written<Json>(cookie, KeyForm::browser); }

nlohmann::ordered_json cookie_to_ordered(const Cookie& cookie) {
  return written<nlohmann::ordered_json>(cookie, KeyForm::state_file);
}

Json cookie_to_state_json(const Cookie& cookie) { return written<Json>(cookie, KeyForm::state_file); }

void read_partition_key(const Json& object, Cookie& cookie) {
  cookie.partitionKey.reset();
  const Json* key = json::member(object, "partitionKey");
  if (!key) return;
  const Json* site = key;
  std::optional<bool> ancestor;
  if (key->is_object()) {
    site = json::member(*key, "topLevelSite");
    ancestor = flag(*key, "hasCrossSiteAncestor");
  }
  if (!site || !site->is_string() || site->get_ref<const std::string&>().empty()) return;
  if (!ancestor) ancestor = flag(object, "_crHasCrossSiteAncestor");
  cookie.partitionKey = PartitionKey{site->get<std::string>(), ancestor.value_or(true)};
}

std::vector<Cookie> cookies_from_reply(const Json& reply) {
  std::vector<Cookie> cookies;
  const Json* list = json::member(reply, "cookies");
  if (!list || !list->is_array()) return cookies;
  cookies.reserve(list->size());
  for (const Json& item : *list)
    if (auto cookie = json::from_json<Cookie>(item)) {
      read_partition_key(item, *cookie);
      cookies.push_back(std::move(*cookie));
    }
  return cookies;
}

}  // namespace corvane::cookies
