#pragma once
// Turning a command's target (an element reference "@e2", "ref=e2", "e2", or
// a CSS selector, XPath after "xpath=") into something the protocol acts on:
// a remote object in its session, or a click point in a session's viewport.
// The frame is the reference's own, else the selected frame the dispatcher
// copied into the client's documents. The reference table is only read.
// Every failure is the user's message.

#include <memory>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "cli/src/native/element/locate.hpp"
#include "cli/src/native/snapshot/ref_map.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::element {

struct ResolvedObject {
  std::string object_id;
  std::string session_id;

  bool operator==(const ResolvedObject&) const = default;
};

// CSS pixels in the viewport of the session's document.
struct ClickPoint {
  double x = 0;
  double y = 0;
  std::string session_id;

  bool operator==(const ClickPoint&) const = default;
};

// The object group of the remote objects resolved from references.
inline constexpr std::string_view kObjectGroup = "corvane";

// The element as a remote object (in the object group "corvane" when it came
// from a reference). Fails with "Unknown ref: {id}", "stale_ref: Captured node
// for {target} is detached" (strict references), "No objectId for ref {id}",
// "Element not found: {selector}", "Element not found in the selected frame:
// {selector}" (also when the page's lookup answers no node), "Evaluation
// error: {}" (a selector that throws, such as invalid CSS), a frame lookup
// failure or a protocol failure.
boost::asio::awaitable<Result<ResolvedObject>> resolve_element_object_id(std::shared_ptr<cdp::CdpClient> client,
                                                                         const snapshot::RefMap& ref_map,
                                                                         std::string page_session_id,
                                                                         const IframeSessions& iframe_sessions,
                                                                         std::string target);

// The element's click point, after scrolling it into view: the centre of
// the first of its boxes (one per line of an inline element) at which a
// click reaches it. Fails as above, with "Element is not a
// DOM node: {selector}" and the covering-element message besides.
boost::asio::awaitable<Result<ClickPoint>> resolve_element_center(std::shared_ptr<cdp::CdpClient> client,
                                                                  const snapshot::RefMap& ref_map,
                                                                  std::string page_session_id,
                                                                  const IframeSessions& iframe_sessions,
                                                                  std::string target);

// innerText, else textContent, else "".
boost::asio::awaitable<Result<std::string>> get_element_text(std::shared_ptr<cdp::CdpClient> client,
                                                             const snapshot::RefMap& ref_map,
                                                             std::string page_session_id,
                                                             const IframeSessions& iframe_sessions,
                                                             std::string target);

// Whether the element reads as checked (checked_function_js).
boost::asio::awaitable<Result<bool>> is_element_checked(std::shared_ptr<cdp::CdpClient> client,
                                                        const snapshot::RefMap& ref_map, std::string page_session_id,
                                                        const IframeSessions& iframe_sessions, std::string target);

// The first match of the selector in a frame of the session's own process.
// Fails with "Element not found in the selected frame: {selector}", "Frame
// execution context detached: {frame}", "Evaluation error: {}" or a protocol
// failure.
boost::asio::awaitable<Result<std::string>> resolve_object_in_same_process_frame(std::shared_ptr<cdp::CdpClient> client,
                                                                                 std::string session_id,
                                                                                 std::string frame_id,
                                                                                 std::string selector);

// Where the viewport of `session_id` (the page's, or an out-of-process
// frame's) starts in the page's viewport: the sum of the frame owners'
// content corners up the chain of frame sessions. Fails with "Cyclic
// recording cursor frame ownership", "Cannot locate recording cursor frame",
// "Cannot locate recording cursor frame owner", "Cannot locate recording
// cursor frame bounds", "Missing frame content x", "Missing frame content y"
// or a protocol failure.
boost::asio::awaitable<Result<std::pair<double, double>>> session_viewport_offset(std::shared_ptr<cdp::CdpClient> client,
                                                                                  std::string page_session_id,
                                                                                  std::string session_id,
                                                                                  const IframeSessions& iframe_sessions);

}  // namespace corvane::element
