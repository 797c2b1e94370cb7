#include "cli/src/native/state/storage_state.hpp"

#include <nlohmann/json.hpp>

namespace corvane::state {

namespace {

using Ordered = nlohmann::ordered_json;

template <class Value>
Value entries(const std::vector<StorageEntry>& list) {
  Value out = Value::array();
  for (const auto& entry : list) {
    Value item = Value::object();
    item["name"] = entry.name;
    item["value"] = entry.value;
    out.push_back(std::move(item));
  }
  return out;
}

template <class Value, class CookieWriter>
Value document(const StorageState& state, CookieWriter cookie_value) {
  Value out = Value::object();
  Value cookie_list = Value::array();
  for (const auto& cookie : state.cookies) cookie_list.push_back(cookie_value(cookie));
  out["cookies"] = std::move(cookie_list);
  Value origins = Value::array();
  for (const auto& origin : state.origins) {
    Value item = Value::object();
    item["origin"] = origin.origin;
    item["localStorage"] = entries<Value>(origin.localStorage);
    item["sessionStorage"] = entries<Value>(origin.session_entries());
    if (origin.indexedDB) item["indexedDB"] = Value::parse(origin.indexedDB->dump());
    origins.push_back(std::move(item));
  }
  out["origins"] = std::move(origins);
  return out;
}

}  // namespace

const std::vector<StorageEntry>& OriginStorage::session_entries() const {
  static const std::vector<StorageEntry> none;
  return sessionStorage ? *sessionStorage : none;
}

std::string to_state_text(const StorageState& state) {
  auto value = document<Ordered>(state, [](const cookies::Cookie& c) { return cookies::cookie_to_ordered(c); });
  return value.dump(2, ' ', false, Ordered::error_handler_t::replace);
}

Json to_state_json(const StorageState& state) {
  return document<Json>(state, [](const cookies::Cookie& c) { return cookies::cookie_to_state_json(c); });
}

Result<StorageState> state_from_text(std::string_view text) {
  auto state = json::from_text<StorageState>(text);
  // Partition keys ride beside the cookie record (either form, see
  // `read_partition_key`), and databases beside the origin's: read again
  // only from a file that holds any.
  const bool keys = text.find("\"partitionKey\"") != std::string_view::npos;
  const bool databases = text.find("\"indexedDB\"") != std::string_view::npos;
  if (!state || (!keys && !databases)) return state;
  auto value = json::parse(text);
  if (!value) return state;
  const Json* list = json::member(*value, "cookies");
  if (keys && list && list->is_array() && list->size() == state->cookies.size())
    for (std::size_t i = 0; i < list->size(); ++i) cookies::read_partition_key((*list)[i], state->cookies[i]);
  const Json* origins = json::member(*value, "origins");
  if (databases && origins && origins->is_array() && origins->size() == state->origins.size())
    for (std::size_t i = 0; i < origins->size(); ++i)
      if (const Json* kept = json::member((*origins)[i], "indexedDB"); kept && !kept->is_null())
        state->origins[i].indexedDB = *kept;
  return state;
}

}  // namespace corvane::state
