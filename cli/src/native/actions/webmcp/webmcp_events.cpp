/*
 * Translates protocol events and the loss of sessions into changes of the WebMCP registry. Tools
 * and frame origins are filed under the session an event came from, while invocations are cleared
 * as a whole when the active page navigates or goes away. Events outside the two method prefixes
 * leave early, as the drain passes through here for other traffic too.
 */
#include "cli/src/native/actions/webmcp/webmcp_events.hpp"

#include "cli/src/native/webmcp/tool_values.hpp"

namespace corvane::actions {

namespace {

void frame_navigated(webmcp::RuntimeState& registry, const cdp::CdpEvent& event, const std::string& scope,
                     const std::optional<std::string>& active_session) {
  const Json* frame = json::member(event.params, "frame");
  if (!frame) return;
  // A frame without a parent is the page's main frame, so its navigation replaces the whole
  // document. Tools are cleared before the new origin is recorded below, so the clearing cannot
  // take the new entry with it. A navigation in a background session leaves the active page's
  // invocations alone.
  if (!json::member(*frame, "parentId")) {
    if (!event.session_id || event.session_id == active_session) registry.clear_invocations();
    registry.clear_page_tools(scope);
  }
  if (const std::string* id = json::text_member(*frame, "id"))
    if (auto origin = webmcp::frame_origin(*frame)) registry.update_frame_origin(scope, *id, *origin);
}

}  // namespace

void apply_webmcp_event(webmcp::RuntimeState& registry, const cdp::CdpEvent& event,
                        const std::optional<std::string>& active_session) {
  const std::string& method = event.method;
  if (!method.starts_with("WebMCP.") && !method.starts_with("Page.frame")) return;
  const std::string scope = event.session_id.value_or(std::string());
  if (method == "WebMCP.toolsAdded") {
    // No page address is at hand here, so the text "null" goes in where the collection window
    // passes the page's origin.
    if (event.session_id) registry.apply_tools_added(scope, event.params, "null");
  } else if (method == "WebMCP.toolsRemoved") {
    if (event.session_id) registry.apply_tools_removed(scope, event.params);
  } else if (method == "WebMCP.toolResponded") {
    registry.apply_response(event.params);
  } else if (method == "Page.frameNavigated") {
    frame_navigated(registry, event, scope, active_session);
  } else if (method == "Page.frameDetached") {
    if (const std::string* frame_id = json::text_member(event.params, "frameId"))
      registry.clear_frame_scope(scope, *frame_id);
  }
}

void forget_webmcp_frame_session(DaemonState& state, const std::string& session_id,
                                 const std::optional<std::string>& active_session) {
  // The frame is cleared under the active page's session, not under the detached one.
  if (!active_session || !state.active_iframe_sessions.contains(session_id)) return;
  for (const auto& [frame_id, frame_session] : state.iframe_sessions)
    if (frame_session == session_id) state.webmcp.clear_frame_scope(*active_session, frame_id);
}

void forget_webmcp_page(webmcp::RuntimeState& registry, const std::string& session_id, bool active) {
  if (active) registry.clear_invocations();
  registry.clear_page_tools(session_id);
  // Without a recorded outcome, observation would be enabled afresh if this session id were seen
  // again.
  registry.enable_results.erase(session_id);
}

}  // namespace corvane::actions
