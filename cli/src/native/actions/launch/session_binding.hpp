#pragma once
// Keeping the session's tab binding file in step with its active tab.

#include "cli/src/native/actions/state.hpp"
#include "cli/src/util/json.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::actions {

// Writes the active tab (target id, sanitized URL, `pin_tab`) to the binding
// file unless it equals the binding written last; nothing without a browser,
// with the bound tab gone, or without an active page.
Result<void> maybe_persist_tab_binding(DaemonState& state);
// A "tab_gone" failure gets data {targetId, lastUrl (when known)} of the
// vanished tab.
void attach_tab_gone_data(Json& response, const DaemonState& state);

}  // namespace corvane::actions
