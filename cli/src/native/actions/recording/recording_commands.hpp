#pragma once
// The screen recording commands: recording_start, recording_stop,
// recording_restart, and the older video_start and video_stop.

#include <boost/asio/awaitable.hpp>

#include "cli/src/native/actions/state.hpp"
#include "cli/src/native/recording/recorder.hpp"
#include "cli/src/util/json.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::actions {

// `contactSheetThreshold` (its presence turns the sheet on), `fps` (null:
// absent), `cursor`, `contactSheet`; the threshold is checked first.
Result<recording::RecordingOptions> recording_options_from_command(const Json& command);
// `fps` alone, as video_start reads it.
Result<std::optional<std::uint32_t>> recording_fps_from_command(const Json& command);

boost::asio::awaitable<Result<Json>> handle_recording_start(DaemonState& state, const Json& command);
boost::asio::awaitable<Result<Json>> handle_recording_stop(DaemonState& state, const Json& command);
boost::asio::awaitable<Result<Json>> handle_recording_restart(DaemonState& state, const Json& command);
boost::asio::awaitable<Result<Json>> handle_video_start(DaemonState& state, const Json& command);
boost::asio::awaitable<Result<Json>> handle_video_stop(DaemonState& state, const Json& command);

}  // namespace corvane::actions
