#pragma once
// A finger on a touch screen: one tap on an element's centre.

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "cli/src/native/element/locate.hpp"
#include "cli/src/native/interaction/pointer.hpp"
#include "cli/src/native/snapshot/ref_map.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::cdp {
class CdpClient;
}

namespace corvane::interaction {

// Resolves the element (scrolled into view) and sends "touchStart" at its
// centre and "touchEnd" right after, on the session of its frame, each raced
// against a dialog of that session or the page's. Fails with the element
// resolution's or the protocol's message; a failed start sends no end, and a
// start that opened a dialog owes its end.
boost::asio::awaitable<Result<InputOutcome>> tap_touch(std::shared_ptr<cdp::CdpClient> client, std::string page_session_id,
                                               const snapshot::RefMap& ref_map, std::string target,
                                               const element::IframeSessions& iframe_sessions);

}  // namespace corvane::interaction
