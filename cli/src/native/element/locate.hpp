#pragma once
// Finding elements in a page document: selector expressions, the click point
// of a selector or a node (a point of one of its boxes that a click reaches,
// else the covering element), the centre of a quad, and re-finding a lost
// reference by role and name.
// Every failure is the user's message.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "cli/src/native/snapshot/tree.hpp"
#include "cli/src/util/json.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::cdp {
class CdpClient;
struct GetFullAXTreeResult;
}

namespace corvane::element {

// Frame id -> protocol session of the attached out-of-process frames.
using IframeSessions = std::map<std::string, std::string>;

// The text of an accessibility property value, as the snapshot reads it.
using snapshot::extract_ax_string;

// "xpath=" (exactly) starts an XPath expression; anything else is CSS.
// Each expression yields the first match (or null), or the match count.
std::string build_find_element_js(std::string_view selector);
std::string build_count_elements_js(std::string_view selector);
// Evaluates to the click point {x, y} of the first match (scrolled into view
// when outside it), {blocker} when every point is covered, or null.
std::string build_selector_js(std::string_view selector);
// Page function (points) run on an element: {x, y} of the first point a
// click reaches it at, {blocker}, or null.
const std::string& interception_function_js();
// Page function run on an element: whether it reads as checked.
std::string_view checked_function_js();

std::string intercepted_error(std::string_view label, std::string_view blocker);

// Centre of a content quad (x1, y1, ... x4, y4); (0, 0) when it is short.
std::pair<double, double> quad_centre(const std::vector<double>& content);

// Accessibility call parameters and session for a frame: an out-of-process
// frame's own session with no parameters, else the page session with
// {frameId} (or {} without a frame).
std::pair<json::Json, std::string> resolve_ax_session(const std::optional<std::string>& frame_id,
                                                      const std::string& page_session_id,
                                                      const IframeSessions& iframe_sessions);
// "Accessibility.getFullAXTree" with the parameters and session that
// resolve_ax_session gives. A tree of a session's main document (no
// parameters) is read with the content that `content-visibility: auto` skips
// off screen shown, as the snapshot reads it, so it holds the nodes the
// snapshot lists.
boost::asio::awaitable<Result<cdp::GetFullAXTreeResult>> read_full_ax_tree(std::shared_ptr<cdp::CdpClient> client,
                                                                           json::Json params, std::string session);
// The out-of-process session of the frame when it has one, else `default_session`.
std::string resolve_frame_session(const std::optional<std::string>& frame_id, const std::string& default_session,
                                  const IframeSessions& iframe_sessions);

// The click point of a selector in the session's main document; fails with
// the covering-element message, "Element not found: {selector}" or, for a
// selector that throws, "Evaluation error: {}".
boost::asio::awaitable<Result<std::pair<double, double>>> resolve_by_selector(
    std::shared_ptr<cdp::CdpClient> client, std::string session_id, std::string selector);

// "DOM.scrollIntoViewIfNeeded"; the outcome is ignored.
boost::asio::awaitable<void> scroll_node_into_view(std::shared_ptr<cdp::CdpClient> client, std::string session_id,
                                                   std::int64_t backend_node_id);

// Scrolls the node into view and answers its content quads (x1, y1, ... x4,
// y4), one per line box of an inline element; fails when it has none.
boost::asio::awaitable<Result<std::vector<std::vector<double>>>> node_content_quads(
    std::shared_ptr<cdp::CdpClient> client, std::string session_id, std::int64_t backend_node_id);

// The centre of the first of the quads, those inside the viewport first, at
// which a click reaches the node (or an element inside it, or its label);
// fails with the covering-element message when none does. The first centre
// when the node cannot be checked.
boost::asio::awaitable<Result<std::pair<double, double>>> pick_node_point(std::shared_ptr<cdp::CdpClient> client,
                                                                          std::string session_id, std::string label,
                                                                          std::int64_t backend_node_id,
                                                                          std::vector<std::vector<double>> quads);

// The backend node of the nth (from 0) non-ignored accessibility node with
// exactly this role and name. Only roles the snapshot references by role
// and name are searched: any other (a generic unnamed node, say) fails with
// "Could not locate element with role={} name={}" without a search.
boost::asio::awaitable<Result<std::int64_t>> find_node_id_by_role_name(
    std::shared_ptr<cdp::CdpClient> client, std::string session_id, std::string role, std::string name,
    std::optional<std::size_t> nth, std::optional<std::string> frame_id, const IframeSessions& iframe_sessions);

}  // namespace corvane::element
