#include "cli/src/native/actions/events/iframe_sessions.hpp"

#include <unordered_set>
#include <vector>

#include "cli/src/native/actions/state.hpp"

namespace corvane::actions {

using boost::asio::awaitable;

namespace {

// Every frame id below the top frame; an out-of-process iframe's target id
// is the id of its frame in the parent's tree.
void collect_child_frames(const Json& node, std::unordered_set<std::string>& ids) {
  auto children = node.find("childFrames");
  if (children == node.end() || !children->is_array()) return;
  for (const Json& child : *children) {
    if (!child.is_object()) continue;
    auto frame = child.find("frame");
    if (frame != child.end() && frame->is_object()) {
      auto id = frame->find("id");
      if (id != frame->end() && id->is_string()) ids.insert(id->get<std::string>());
    }
    collect_child_frames(child, ids);
  }
}

}  // namespace

awaitable<Result<std::set<std::string>>> active_iframe_session_ids(cdp::CdpClient& client, std::string page_session_id,
                                                                  std::map<std::string, std::string> iframe_sessions) {
  auto asking = client.send_command_no_params("Page.getFrameTree", std::move(page_session_id));
  auto reply = co_await std::move(asking);
  if (!reply) co_return fail(std::move(reply.error()));
  const Json* tree = reply->is_object() && reply->contains("frameTree") ? &(*reply)["frameTree"] : nullptr;
  const bool has_top = tree && tree->is_object() && tree->contains("frame") && (*tree)["frame"].is_object() &&
                       (*tree)["frame"].contains("id") && (*tree)["frame"]["id"].is_string();
  if (!has_top) co_return fail("Could not determine top-level frame ID");
  std::unordered_set<std::string> frames;
  collect_child_frames(*tree, frames);
  std::set<std::string> sessions;
  for (auto& [target_id, session_id] : iframe_sessions)
    if (frames.contains(target_id)) sessions.insert(std::move(session_id));
  co_return sessions;
}

awaitable<void> DaemonState::refresh_active_iframe_sessions() {
  if (!browser || iframe_sessions.empty()) {
    active_iframe_sessions.clear();
    co_return;
  }
  auto page = browser->active_session_id();
  if (!page) {
    active_iframe_sessions.clear();
    co_return;
  }
  auto asking = active_iframe_session_ids(*browser->client, std::move(*page), iframe_sessions);
  auto found = co_await std::move(asking);
  if (found) active_iframe_sessions = std::move(*found);
  else active_iframe_sessions.clear();
}

}  // namespace corvane::actions
