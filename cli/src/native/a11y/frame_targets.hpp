#pragma once
// The frames of a page that link up to its top frame, each with the protocol
// session that addresses it: the page's own for frames in the page's
// process, an attached out-of-process frame's own otherwise. Built afresh
// from the frame trees at every call.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "cli/src/util/json.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::cdp { class CdpClient; }

namespace corvane::a11y {

using Json = json::Json;
// frame id -> session id of an attached out-of-process frame.
using IframeSessions = std::map<std::string, std::string>;

struct FrameTarget {
  std::string frame_id;
  std::string session_id;
  std::optional<std::string> parent_id;

  bool operator==(const FrameTarget&) const = default;
};

using FrameTable = std::unordered_map<std::string, FrameTarget>;

struct FrameSessions {
  std::string top_frame_id;
  std::vector<FrameTarget> targets;  // by frame id
};

// "Page.getFrameTree" on the page and on every distinct iframe session (in
// byte order; their failures skipped); the frames that reach the top frame.
// Fails with the page's protocol failure or "Could not determine top-level
// frame ID".
boost::asio::awaitable<Result<FrameSessions>> collect_frame_sessions(cdp::CdpClient& client,
                                                                    std::string page_session_id,
                                                                    IframeSessions iframe_sessions);

// The sessions of those frames other than the page's own.
boost::asio::awaitable<Result<std::set<std::string>>> active_iframe_session_ids(cdp::CdpClient& client,
                                                                               std::string page_session_id,
                                                                               IframeSessions iframe_sessions);

// Adds the frames of a frame tree node and its descendants to `table`;
// frames inherit `session_id` unless they have an iframe session.
void collect_frame_targets(const Json& node, const std::string& session_id, const IframeSessions& iframe_sessions,
                           FrameTable& table);

// Whether the parent links lead from the frame to the top frame.
bool frame_reaches_top(const std::string& frame_id, const std::string& top_frame_id, const FrameTable& table);

}  // namespace corvane::a11y
