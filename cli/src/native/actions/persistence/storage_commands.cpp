/*
 * Reads, writes and clears the web storage of the active page, one short handler per command. Each
 * takes the page's session, checks its parameters, passes the work to the storage library over the
 * browser's client and wraps the result. A failure at any step is returned with its message
 * unchanged.
 */
#include "cli/src/native/actions/persistence/storage_commands.hpp"

#include "cli/src/native/storage/storage.hpp"

namespace corvane::actions {

using boost::asio::awaitable;

namespace {

// A missing or non-text `type` means local storage. Other text is passed on as given, so a
// misspelt area is left for the storage library to judge.
std::string area_type(const Json& command) {
  const std::string* type = json::text_member(command, "type");
  return type ? *type : "local";
}

}  // namespace

awaitable<Result<Json>> handle_storage_get(const Json& command, DaemonState& state) {
  auto session = active_page_session(state);
  if (!session) co_return fail(std::move(session.error()));
  auto& client = *state.browser->client;
  // The presence of a text `key` picks the shape of the answer: {key, value} for one entry, {data}
  // for the whole area. An empty string is still a key; a key that isn't text, such as 5, reads
  // everything.
  if (const std::string* key = json::text_member(command, "key")) {
    auto op = storage::storage_get(client, std::move(*session), area_type(command), *key);
    auto value = co_await std::move(op);
    if (!value) co_return fail(std::move(value.error()));
    co_return Json{{"key", *key}, {"value", std::move(*value)}};
  }
  auto op = storage::storage_get_all(client, std::move(*session), area_type(command));
  auto all = co_await std::move(op);
  if (!all) co_return fail(std::move(all.error()));
  co_return Json{{"data", std::move(*all)}};
}

awaitable<Result<Json>> handle_storage_set(const Json& command, DaemonState& state) {
  auto session = active_page_session(state);
  if (!session) co_return fail(std::move(session.error()));
  const std::string* key = json::text_member(command, "key");
  if (!key) co_return fail("Missing 'key' parameter");
  // Only a missing or non-text value is refused. An empty string is stored like other text.
  const std::string* value = json::text_member(command, "value");
  if (!value) co_return fail("Missing 'value' parameter");
  auto op = storage::storage_set(*state.browser->client, std::move(*session), area_type(command), *key, *value);
  if (auto set = co_await std::move(op); !set) co_return fail(std::move(set.error()));
  co_return Json{{"set", true}};
}

awaitable<Result<Json>> handle_storage_clear(const Json& command, DaemonState& state) {
  auto session = active_page_session(state);
  if (!session) co_return fail(std::move(session.error()));
  auto op = storage::storage_clear(*state.browser->client, std::move(*session), area_type(command));
  if (auto cleared = co_await std::move(op); !cleared) co_return fail(std::move(cleared.error()));
  co_return Json{{"cleared", true}};
}

}  // namespace corvane::actions
