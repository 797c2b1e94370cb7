#pragma once
// Writing saved web storage back into the active page, origin by origin.
// The page goes to each origin's root, whose document the engine serves
// itself: a session of its own on the page intercepts exactly those
// addresses (the newest session's interception sees a request first, so
// routes and the domain filter never see them), so no request leaves the
// machine and no origin's real page is loaded. The entries are written as
// soon as the page shows a document of the origin, which the write checks.
//
//   auto writing = state::write_origin_storage(client, page_session, document.origins);
//   Result<std::vector<std::string>> skipped = co_await std::move(writing);

#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "cli/src/native/state/storage_state.hpp"

namespace corvane::cdp {
class CdpClient;
}

namespace corvane::state {

// Writes the entries of each origin that has any, in order; the page stays
// at the root of the last one. The origins that could not be written (not
// http or https, a navigation the browser refused, no document of the
// origin within 5 s), or the message of a command the write cannot do
// without (the page's target, the session of its own, its interception, a
// navigation). Entries the page refuses are passed over.
boost::asio::awaitable<Result<std::vector<std::string>>> write_origin_storage(
    std::shared_ptr<cdp::CdpClient> client, std::string page_session, const std::vector<OriginStorage>& origins);

}  // namespace corvane::state
