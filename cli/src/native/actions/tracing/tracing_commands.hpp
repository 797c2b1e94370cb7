#pragma once
// The trace and CPU profile commands: trace_start, trace_stop,
// profiler_start, profiler_stop.

#include <boost/asio/awaitable.hpp>

#include "cli/src/native/actions/state.hpp"
#include "cli/src/util/json.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::actions {

// Data: {started: true}. `profiler_start` takes `categories` (the string
// items of an array; else the default categories).
boost::asio::awaitable<Result<Json>> handle_trace_start(DaemonState& state, const Json& command);
boost::asio::awaitable<Result<Json>> handle_profiler_start(DaemonState& state, const Json& command);

// `path` (optional). Data: {eventCount, path}, with `warning` when a profile
// batch was dropped or the event receiver lost events.
boost::asio::awaitable<Result<Json>> handle_trace_stop(DaemonState& state, const Json& command);
boost::asio::awaitable<Result<Json>> handle_profiler_stop(DaemonState& state, const Json& command);

}  // namespace corvane::actions
