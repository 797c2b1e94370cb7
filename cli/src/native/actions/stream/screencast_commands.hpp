#pragma once
// The screencast commands: screencast_start and screencast_stop run the
// browser's own screencast of the active page and keep the engine's
// screencast flag, mirrored into the stream server when one runs.

#include <boost/asio/awaitable.hpp>

#include "cli/src/native/actions/state.hpp"
#include "cli/src/util/json.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::actions {

// `format` (text, "jpeg"), `quality` (CORVANE_STREAM_QUALITY, 80), `maxWidth`
// and `maxHeight` (the stream server's viewport, else 1280 by 720).
boost::asio::awaitable<Result<Json>> handle_screencast_start(DaemonState& state, const Json& command);
boost::asio::awaitable<Result<Json>> handle_screencast_stop(DaemonState& state);

// "Page.startScreencast" parameters for the command: integers are taken when
// they fit 64 bits and kept as their low 32 bits.
Json screencast_params(const Json& command, std::uint32_t quality, std::uint32_t width, std::uint32_t height);

}  // namespace corvane::actions
