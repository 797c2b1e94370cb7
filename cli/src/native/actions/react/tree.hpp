#pragma once
// The `react_tree` command: the component tree of the page's React
// application, from the operations its renderer reports for the whole tree.

#include <boost/asio/awaitable.hpp>

#include "cli/src/native/actions/state.hpp"
#include "cli/src/util/json.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::actions {

// `json` (only true selects {nodes}); else {tree}.
boost::asio::awaitable<Result<Json>> handle_react_tree(DaemonState& state, const Json& command);

}  // namespace corvane::actions
