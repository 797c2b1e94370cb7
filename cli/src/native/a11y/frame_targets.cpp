/*
 * Flattens the browser's nested frame trees into one table keyed by frame id, then filters that
 * table by following parent links up to the page's top frame. The page's own tree is read first
 * and each iframe session's tree afterwards, all into the same table, because a parent link may
 * cross from one tree into another. The filter therefore has to wait until every tree that
 * answered has been added.
 */
#include "cli/src/native/a11y/frame_targets.hpp"

#include <algorithm>
#include <unordered_set>

#include "cli/src/native/cdp/client.hpp"

namespace corvane::a11y {

using boost::asio::awaitable;

void collect_frame_targets(const Json& node, const std::string& session_id, const IframeSessions& iframe_sessions,
                           FrameTable& table) {
  auto visit_children = [&](const std::string& inherited) {
    const Json* children = json::member(node, "childFrames");
    if (!children || !children->is_array()) return;
    for (const Json& child : *children) collect_frame_targets(child, inherited, iframe_sessions, table);
  };
  const Json* frame = json::member(node, "frame");
  if (!frame) {
    visit_children(session_id);
    return;
  }
  const std::string* id = json::text_member(*frame, "id");
  // Without a text id the frame cannot be keyed, so its whole subtree is dropped, unlike a node
  // with no "frame", whose children are still visited.
  if (!id) return;
  auto own = iframe_sessions.find(*id);
  const bool has_own = own != iframe_sessions.end();
  // Descendants inherit this choice: if B has session S2 and its child C has none of its own, C is
  // filed under S2, not the page's session.
  const std::string chosen = has_own ? own->second : session_id;
  const std::string* parent = json::text_member(*frame, "parentId");
  FrameTarget target{*id, chosen, parent ? std::optional<std::string>(*parent) : std::nullopt};
  if (auto found = table.find(*id); found == table.end()) {
    table.emplace(*id, std::move(target));
  } else if (has_own) {
    // A later sighting may lack a parent id. The one already known is carried over, since
    // frame_reaches_top would otherwise stop at this frame and reject it and everything below it.
    if (!target.parent_id) target.parent_id = found->second.parent_id;
    found->second = std::move(target);
  }
  visit_children(chosen);
}

bool frame_reaches_top(const std::string& frame_id, const std::string& top_frame_id, const FrameTable& table) {
  if (table.empty()) return frame_id == top_frame_id;
  std::unordered_set<std::string> visited;
  for (std::string current = frame_id;;) {
    if (current == top_frame_id) return true;
    // Guards against a loop in the links: with A under B and B under A, the second visit to A
    // fails to insert and ends the walk.
    if (!visited.insert(current).second) return false;
    auto found = table.find(current);
    if (found == table.end() || !found->second.parent_id) return false;
    current = *found->second.parent_id;
  }
}

awaitable<Result<FrameSessions>> collect_frame_sessions(cdp::CdpClient& client, std::string page_session_id,
                                                       IframeSessions iframe_sessions) {
  auto asking = client.send_command_no_params("Page.getFrameTree", page_session_id);
  auto tree = co_await std::move(asking);
  if (!tree) co_return fail(std::move(tree.error()));
  const Json::json_pointer top_at("/frameTree/frame/id");
  if (!tree->contains(top_at) || !tree->at(top_at).is_string()) co_return fail("Could not determine top-level frame ID");
  FrameSessions found{tree->at(top_at).get<std::string>(), {}};
  FrameTable table;
  collect_frame_targets((*tree)["frameTree"], page_session_id, iframe_sessions, table);

  // Several frames may share a session; the set asks each session once.
  std::set<std::string> sessions;
  for (const auto& [frame, session] : iframe_sessions) sessions.insert(session);
  for (const auto& session : sessions) {
    auto asking_frame = client.send_command_no_params("Page.getFrameTree", session);
    auto frame_tree = co_await std::move(asking_frame);
    if (!frame_tree) continue;
    if (const Json* node = json::member(*frame_tree, "frameTree"))
      collect_frame_targets(*node, session, iframe_sessions, table);
  }
  for (auto& [id, target] : table)
    if (frame_reaches_top(id, found.top_frame_id, table)) found.targets.push_back(target);
  // The table is unordered, so sorting is what makes the result repeatable.
  std::ranges::sort(found.targets, {}, &FrameTarget::frame_id);
  co_return found;
}

awaitable<Result<std::set<std::string>>> active_iframe_session_ids(cdp::CdpClient& client, std::string page_session_id,
                                                                  IframeSessions iframe_sessions) {
  auto collecting = collect_frame_sessions(client, page_session_id, std::move(iframe_sessions));
  auto found = co_await std::move(collecting);
  if (!found) co_return fail(std::move(found.error()));
  std::set<std::string> ids;
  for (auto& target : found->targets)
    if (target.session_id != page_session_id) ids.insert(std::move(target.session_id));
  co_return ids;
}

}  // namespace corvane::a11y
