#pragma once
// What the event drain applies to the WebMCP registry: tools added and
// removed, invocation outcomes, frames navigated and detached. Synchronous;
// the scope is the protocol session an event arrived on.

#include <optional>
#include <string>

#include "cli/src/native/actions/state.hpp"
#include "cli/src/native/cdp/wire.hpp"

namespace corvane::actions {

// `active_session` is the active page's session, when known.
void apply_webmcp_event(webmcp::RuntimeState& registry, const cdp::CdpEvent& event,
                        const std::optional<std::string>& active_session);

// A detached session that served an out-of-process frame of the active page
// takes that frame's tools and pending invocations with it.
void forget_webmcp_frame_session(DaemonState& state, const std::string& session_id,
                                 const std::optional<std::string>& active_session);

// A destroyed page: its invocations fail when it was the active page, its
// tools and its enabling outcome go.
void forget_webmcp_page(webmcp::RuntimeState& registry, const std::string& session_id, bool active);

}  // namespace corvane::actions
