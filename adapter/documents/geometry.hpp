#pragma once
// Where a frame's viewport lies in the top-level page: its rectangle in the
// coordinates of the page's document (scroll offset included), clipped by
// every ancestor viewport and scrolling box on the way up. For frame
// screenshots.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "adapter/documents/evaluation.hpp"
#include "cli/src/util/json.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::documents::geometry {

using Json = json::Json;

// CSS pixels.
struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  bool operator==(const Rect&) const = default;
};

// frame id -> parent frame id.
using ParentMap = std::map<std::string, std::string>;

// The frame's rectangle in the top-level page. Fails with "Page frame tree
// has no root", "Frame ancestor cycle", "Frame parent detached: {}", "Frame
// is outside the visible viewport: {}", "Frame geometry missing {}", the
// owner script's message, or a lookup or protocol failure.
boost::asio::awaitable<Result<Rect>> frame_rect(cdp::CdpClient& client, std::string page_session_id,
                                                const IframeSessions& iframe_sessions, std::string frame_id);

// The key's value as a finite number, else "Frame geometry missing {key}".
Result<double> number(const Json& value, std::string_view key);

// Enters the parent of every frame of a frame tree node and its children
// into `parents`; the node's parent is `parent`, or its own `parentId`.
void collect(const Json& node, const std::optional<std::string>& parent, ParentMap& parents);

}  // namespace corvane::documents::geometry
