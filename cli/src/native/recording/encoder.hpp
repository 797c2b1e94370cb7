#pragma once
// The video encoder: an ffmpeg child that reads PNG images on its standard
// input and writes the video, fed one image per tick of a fixed-rate clock
// (the latest frame again when none came, so the video keeps real time).
// Ticks the encoder cannot keep up with are dropped and counted, never fatal.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "cli/src/native/recording/recorder.hpp"
#include "cli/src/runtime/bounded_queue.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::recording {

using FrameQueue = runtime::BoundedQueue<FramePtr>;

// Runs `ffmpeg -version` (found through PATH) and waits for it: "ffmpeg not
// found or failed to execute: {}. Install ffmpeg to enable recording." with
// the system's error or the exit status. Blocks.
Result<void> check_ffmpeg_available();

// The encoder's argv. The output goes as "file:" and the absolute path, so
// no name reads as an option or a network address; VP8 for ".webm" (any
// case), H.264 otherwise.
std::vector<std::string> build_ffmpeg_command(std::string_view output_path, std::uint32_t fps);

// The text shown of ffmpeg's standard error: without trailing white space,
// at most its last 400 characters, starting after a line break within them.
std::string ffmpeg_error_tail(std::string_view stderr_text);

// The tick period: 1,000,000 / fps microseconds (fps taken within 1 to 60).
std::chrono::microseconds tick_period(std::uint32_t fps);

// True when ffmpeg's standard error reports a failed write of the output
// (it may still exit with success then).
bool reports_output_error(std::string_view stderr_text);

struct EncodedFrames {
  std::uint64_t written = 0;  // images ffmpeg received
  std::uint64_t dropped = 0;  // ticks that fell more than 500 ms behind and got no image
};

// The encoder task: starts ffmpeg (leading a session of its own, for a CPU
// share of its own), writes one image per tick from the first frame on and
// one more when the queue closes, then waits for ffmpeg. A tick whose image
// would reach ffmpeg more than 500 ms late is dropped instead. The counts, or
// a message. `pool` runs the blocking wait.
boost::asio::awaitable<Result<EncodedFrames>> encode_stream(std::string output_path, std::uint32_t fps,
                                                            std::shared_ptr<FrameQueue> frames,
                                                            boost::asio::thread_pool& pool);

namespace detail {
// Linux (encoder_linux.cpp): grows the pipe to 1 MiB, best effort, so the
// first frames wait in it while ffmpeg is still loading.
void deepen_pipe(int fd);
}  // namespace detail

}  // namespace corvane::recording
