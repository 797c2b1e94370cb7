#pragma once
// Which attached out-of-process iframes belong to a page. The session state's
// `refresh_active_iframe_sessions` keeps `active_iframe_sessions` in step
// with the active page through it.

#include <map>
#include <set>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "cli/src/util/result.hpp"

namespace corvane::cdp { class CdpClient; }

namespace corvane::actions {

// The session ids in `iframe_sessions` (iframe target id -> session id) of
// the iframes in the frame tree of the page on `page_session_id`. Fails with
// the protocol failure or "Could not determine top-level frame ID".
boost::asio::awaitable<Result<std::set<std::string>>> active_iframe_session_ids(
    cdp::CdpClient& client, std::string page_session_id, std::map<std::string, std::string> iframe_sessions);

}  // namespace corvane::actions
