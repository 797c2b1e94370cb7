#pragma once
// Tab commands.

#include <boost/asio/awaitable.hpp>

#include "cli/src/native/actions/state.hpp"
#include "cli/src/util/json.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::actions {

// Makes the tab named by `tabId` (tab id, label or target id) the active page
// and brings it to the front; data: the tab's entry of the tab list.
boost::asio::awaitable<Result<Json>> handle_tab_switch(const Json& command, DaemonState& state);

}  // namespace corvane::actions
