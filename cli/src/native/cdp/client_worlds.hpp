#pragma once
// Isolated worlds: script contexts of the engine's own in a frame's
// document, which the page's scripts cannot reach.

#include <cstdint>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "cli/src/util/result.hpp"

namespace corvane::cdp {

class CdpClient;

// The execution context of the isolated world `world_name` in the frame's
// current document. The browser keeps one world per name and frame, so every
// call gives the same context for as long as the document lives. Fails with
// the protocol's failure, or with `no_context` where the answer names no
// usable context id.
boost::asio::awaitable<Result<std::int64_t>> isolated_world_context(
    CdpClient& client, std::string session_id, std::string frame_id, std::string world_name,
    bool universal_access, std::string_view no_context = "Page.createIsolatedWorld named no context");

}  // namespace corvane::cdp
