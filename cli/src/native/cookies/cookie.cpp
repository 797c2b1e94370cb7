#include "cli/src/native/cookies/cookie.hpp"

namespace corvane::cookies {

namespace {

// Fills `out` (a Json or an ordered_json) in field order.
template <class Object>
void fill(Object& out, const Cookie& cookie) {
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
  if (cookie.partitionKey) out["partitionKey"] = *cookie.partitionKey;
}

}  // namespace

Json cookie_to_json(const Cookie& cookie) {
  Json out = Json::object();
  fill(out, cookie);
  return out;
}

Json cookie_param(const Cookie& cookie) {
  Json out = cookie_to_json(cookie);
  if (cookie.partitionKey && cookie.partitionKey->is_string())
    out["partitionKey"] = Json{{"topLevelSite", *cookie.partitionKey}, {"hasCrossSiteAncestor", false}};
  return out;
}

nlohmann::ordered_json cookie_to_ordered(const Cookie& cookie) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  fill(out, cookie);
  return out;
}

void read_partition_key(const Json& object, Cookie& cookie) {
  if (const Json* key = json::member(object, "partitionKey"); key && !key->is_null()) cookie.partitionKey = *key;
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
