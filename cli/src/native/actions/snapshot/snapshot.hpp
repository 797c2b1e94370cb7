#pragma once
// The `snapshot` command: one capture of the active tab (or its selected
// frame) with its references, in full or, with `delta`, against the tab's
// stored revision.

#include <boost/asio/awaitable.hpp>

#include "cli/src/native/actions/state.hpp"
#include "cli/src/util/json.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::actions {

boost::asio::awaitable<Result<Json>> handle_snapshot(DaemonState& state, const Json& command);

}  // namespace corvane::actions
