/*
 * Sends one Page.createIsolatedWorld command on the given session, waits for the answer and takes
 * the context id out of it. A protocol error passes through unchanged.
 */
#include "cli/src/native/cdp/client_worlds.hpp"

#include <utility>

#include "cli/src/native/cdp/client.hpp"

namespace corvane::cdp {

boost::asio::awaitable<Result<std::int64_t>> isolated_world_context(CdpClient& client, std::string session_id,
                                                                   std::string frame_id, std::string world_name,
                                                                   bool universal_access,
                                                                   std::string_view no_context) {
  json::Json params{{"frameId", std::move(frame_id)}, {"worldName", std::move(world_name)}};
  // This odd spelling is the protocol's own name for the parameter.
  if (universal_access) params["grantUniveralAccess"] = true;
  auto creating = client.send_command("Page.createIsolatedWorld", std::move(params), std::move(session_id));
  auto created = co_await std::move(creating);
  if (!created) co_return fail(std::move(created.error()));
  const json::Json* id = json::member(*created, "executionContextId");
  // Missing ids, fractions, strings and negative numbers such as -1 are refused. An unsigned value
  // above INT64_MAX is caught before the conversion to a signed type.
  if (!id || !id->is_number_integer() || (id->is_number_unsigned() && id->get<std::uint64_t>() > INT64_MAX) ||
      id->get<std::int64_t>() < 0)
    co_return fail(std::string(no_context));
  co_return id->get<std::int64_t>();
}

}  // namespace corvane::cdp
