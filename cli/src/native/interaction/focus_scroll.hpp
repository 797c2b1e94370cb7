#pragma once
// Events dispatched on an element and scrolling of an element or the window,
// through page functions alone. Failures of resolution and of the protocol
// are returned unchanged.

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "cli/src/native/element/resolve.hpp"
#include "cli/src/util/json.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::interaction {

// A plain Event of the type on the element, with `init` as its dictionary
// (its compact JSON text) or "{ bubbles: true }" without one. A throwing page
// function (an init that is no dictionary) fails with "Evaluation error: {}".
boost::asio::awaitable<Result<void>> dispatch_event(std::shared_ptr<cdp::CdpClient> client,
                                                    std::string page_session_id, std::string target,
                                                    const snapshot::RefMap& ref_map,
                                                    const element::IframeSessions& iframe_sessions,
                                                    std::string event_type, std::optional<json::Json> init);

// scrollBy(dx, dy) on the element, or on the window of the page's top
// document without a target.
boost::asio::awaitable<Result<void>> scroll(std::shared_ptr<cdp::CdpClient> client, std::string page_session_id,
                                            std::optional<std::string> target, double dx, double dy,
                                            const snapshot::RefMap& ref_map,
                                            const element::IframeSessions& iframe_sessions);

// A number as the window scroll writes it: the shortest text that reads back
// as the same double, never with an exponent (300, -300, 12.5, 0.0001).
std::string plain_decimal(double value);

}  // namespace corvane::interaction
