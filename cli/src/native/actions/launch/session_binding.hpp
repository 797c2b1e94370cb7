#pragma once
// Keeping the session's tab binding file in step with its active tab, and
// finding the bound tab again when the engine attaches to a running browser.

#include <boost/asio/awaitable.hpp>

#include "cli/src/native/actions/state.hpp"
#include "cli/src/util/json.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::actions {

// Writes the active tab (target id, sanitized URL, `pin_tab`) to the binding
// file unless it equals the binding written last; nothing without a browser,
// with the bound tab gone, or without an active page.
Result<void> maybe_persist_tab_binding(DaemonState& state);

// After attaching to a running browser: makes the remembered tab active
// again (a pinned session without a binding gets a new tab). True when a tab
// is now bound, false when the caller may choose one. A failure rolls the
// launch back and returns its text.
boost::asio::awaitable<Result<bool>> apply_tab_binding_on_attach_or_rollback(DaemonState& state);

// A "tab_gone" failure gets data {targetId, lastUrl (when known)} of the
// vanished tab.
void attach_tab_gone_data(Json& response, const DaemonState& state);

}  // namespace corvane::actions
