#pragma once
// The element (<iframe> or <frame>) that embeds a frame, as a remote object.

#include <string>

#include <boost/asio/awaitable.hpp>

#include "cli/src/util/result.hpp"

namespace corvane::cdp { class CdpClient; }

namespace corvane::element {

// On the session of the frame's parent document: "DOM.getFrameOwner", then
// "DOM.resolveNode" in the object group "corvane". Fails with "Could not
// resolve the owner element of frame {}", "No objectId for the owner element
// of frame {}" or the protocol failure.
boost::asio::awaitable<Result<std::string>> frame_owner_object_id(cdp::CdpClient& client, std::string session_id,
                                                                  std::string frame_id);

}  // namespace corvane::element
