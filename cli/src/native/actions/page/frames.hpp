#pragma once
// Selecting the frame that frame-aware commands work in (by the embedding
// element's reference or selector, by frame name or by part of its URL),
// listing the frame trees, and going back to the main frame.

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "cli/src/native/actions/state.hpp"
#include "cli/src/util/json.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::actions {

// `list` (true: the frame trees), else `selector` (reference or selector of
// the <iframe>/<frame>; a selector is found as every element command finds
// it, in the frame selected before), else `name` / `url`. Data: {frameTree,
// oopifFrameTrees} or {frame, frameId}.
boost::asio::awaitable<Result<Json>> handle_frame(DaemonState& state, const Json& command);

// Clears the selection; never fails. Data: {frame: "main"}.
boost::asio::awaitable<Result<Json>> handle_mainframe(DaemonState& state);

// In a protocol frame tree node ({frame, childFrames}), pre-order: the id of
// the first frame whose name equals `name` or whose URL contains `url`. A
// frame without a text id is skipped with its descendants.
std::optional<std::string> find_frame(const Json& node, const std::optional<std::string>& name,
                                      const std::optional<std::string>& url);
// Whether one frame record matches, as `find_frame` tests it.
bool frame_matches(const Json& frame, const std::optional<std::string>& name, const std::optional<std::string>& url);
// The node whose frame has this id, or null.
const Json* frame_subtree(const Json& node, std::string_view frame_id);

}  // namespace corvane::actions
