/*
 * Gets a script handle for the element that embeds a frame, in two protocol steps on the same
 * session. DOM.getFrameOwner gives the element's backend node id, and DOM.resolveNode turns that
 * into an object id. An error from either step is passed on unchanged, while a reply without the
 * needed member gets a message naming the frame.
 */
#include "adapter/documents/frame_owner.hpp"

#include <fmt/format.h>

#include "cli/src/native/cdp/client.hpp"

namespace corvane::element {

using boost::asio::awaitable;
using json::Json;

awaitable<Result<std::string>> frame_owner_object_id(cdp::CdpClient& client, std::string session_id,
                                                     std::string frame_id) {
  Json for_frame{{"frameId", frame_id}};
  auto asking = client.send_command("DOM.getFrameOwner", std::move(for_frame), session_id);
  auto owner = co_await std::move(asking);
  if (!owner) co_return fail(std::move(owner.error()));
  const Json* node = json::member(*owner, "backendNodeId");
  // Rejects unsigned values above INT64_MAX before the signed conversion further down, which would
  // turn them negative.
  const bool fits = node && node->is_number_integer() &&
                    !(node->is_number_unsigned() && node->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX));
  if (!fits) co_return fail(fmt::format("Could not resolve the owner element of frame {}", frame_id));
  // Putting the handle in a named object group lets it be released together with the others in
  // that group.
  Json params{{"backendNodeId", node->get<std::int64_t>()}, {"objectGroup", "corvane"}};
  auto resolving = client.send_command("DOM.resolveNode", std::move(params), std::move(session_id));
  auto resolved = co_await std::move(resolving);
  if (!resolved) co_return fail(std::move(resolved.error()));
  const Json* object = json::member(*resolved, "object");
  const std::string* object_id = object ? json::text_member(*object, "objectId") : nullptr;
  if (!object_id) co_return fail(fmt::format("No objectId for the owner element of frame {}", frame_id));
  co_return *object_id;
}

}  // namespace corvane::element
