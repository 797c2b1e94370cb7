#pragma once
// The `react_renders_start` and `react_renders_stop` commands: a recorder in
// the page counts how often and why components render, then reports.

#include <boost/asio/awaitable.hpp>

#include "cli/src/native/actions/state.hpp"
#include "cli/src/util/json.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::actions {

// Registers the recorder for the page's new documents and runs it in the
// current one. Data: {identifier, message, recording}.
boost::asio::awaitable<Result<Json>> handle_react_renders_start(DaemonState& state, const Json& command);

// Ends the recording, and the start commands' registrations on this page.
// `json` (only true): the script's document; else {report}.
boost::asio::awaitable<Result<Json>> handle_react_renders_stop(DaemonState& state, const Json& command);

}  // namespace corvane::actions
