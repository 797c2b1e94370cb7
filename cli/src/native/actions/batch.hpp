#pragma once
// The "batch" command: several commands run one after another in one call.

#include <boost/asio/awaitable.hpp>

#include "cli/src/native/actions/state.hpp"
#include "cli/src/util/json.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::actions {

// Runs each object of `commands` through the dispatcher in order, each with
// its own checks (policy, confirmation, launch, guards); data {results: the
// responses}. The first failing command ends the batch, which then fails
// with its position and message (the commands before it have run). A batch
// inside a batch is refused before anything runs.
boost::asio::awaitable<Result<Json>> handle_batch(const Json& command, DaemonState& state);

}  // namespace corvane::actions
