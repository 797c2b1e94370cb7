#pragma once
// The dashboard stream commands: stream_enable starts the session's stream
// server on the loopback and records its port in the stream file,
// stream_status reports on it, stream_disable stops it and removes the
// files that announced it.

#include <boost/asio/awaitable.hpp>

#include "cli/src/native/actions/state.hpp"
#include "cli/src/util/json.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::actions {

// `port`: a non-negative integer up to 65535; anything else means any free
// port.
boost::asio::awaitable<Result<Json>> handle_stream_enable(DaemonState& state, const Json& command);
boost::asio::awaitable<Result<Json>> handle_stream_status(DaemonState& state);
boost::asio::awaitable<Result<Json>> handle_stream_disable(DaemonState& state);

// {connected, enabled, port, screencasting}; `connected` asks the browser
// (up to 3 s).
boost::asio::awaitable<Json> current_stream_status(DaemonState& state);

}  // namespace corvane::actions
