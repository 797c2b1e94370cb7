/*
 * Runs an ffmpeg child and feeds it PNG images at a fixed rate. encode_stream starts the child and
 * two tasks beside its own loop: one drains standard error into a shared StderrReader, the other,
 * feed_encoder, writes queued images to the pipe. The tick loop picks the latest frame for each
 * tick and queues it without waiting, so a slow ffmpeg costs ticks instead of holding up the
 * clock. Shutdown keeps a fixed order: the image queue closes, the feeder empties it and closes
 * the pipe, standard error reaches its end, and then the child is waited for.
 */
#include "cli/src/native/recording/encoder.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>

#include "cli/src/native/recording/task_result.hpp"
#include "cli/src/runtime/runtime.hpp"
#include "cli/src/util/process.hpp"

namespace corvane::recording {

using boost::asio::awaitable;
using boost::asio::as_tuple;
using boost::asio::use_awaitable;
using Clock = std::chrono::steady_clock;

namespace {

// Applied twice: by the tick loop to ticks it reaches late, and by the feeder to images that
// waited too long in the queue.
constexpr auto kLagLimit = std::chrono::milliseconds(500);
constexpr auto kWriteLimit = std::chrono::seconds(2);
constexpr std::size_t kTailChars = 400;
constexpr std::size_t kKeptStderr = 64 * 1024;

std::string not_found(std::string_view reason) {
  return fmt::format("ffmpeg not found or failed to execute: {}. Install ffmpeg to enable recording.", reason);
}

// UTF-8 continuation bytes have the form 10xxxxxx; the error tail does not count them, so its
// limit is in characters and it never starts inside one.
bool continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The child's standard error, read to its end while the encoder writes; the
// last 64 KiB are kept.
struct StderrReader {
  std::string text;
  runtime::TaskHandle task;

  // The coroutine owns the pipe and shares the reader, so both last as long as the reading does.
  static awaitable<void> read(boost::asio::posix::stream_descriptor pipe, std::shared_ptr<StderrReader> into) {
    char buffer[4096];
    while (true) {
      auto [error, n] = co_await pipe.async_read_some(boost::asio::buffer(buffer), as_tuple(use_awaitable));
      into->text.append(buffer, n);
      // The text may grow to 128 KiB before it is cut back to 64 KiB, so the erase, which moves
      // the kept part, does not run on every read.
      if (into->text.size() > 2 * kKeptStderr) into->text.erase(0, into->text.size() - kKeptStderr);
      if (error) co_return;
    }
  }
};

// Races the write against a timer; the first to finish cancels the other, and as_tuple makes an
// I/O error an ordinary result instead of an exception. `input` and `bytes` are references and
// must outlive the call. After a timeout part of an image may be in the pipe, so nothing more can
// be written to it.
awaitable<Result<void>> write_encoder_bytes(boost::asio::posix::stream_descriptor& input, const std::string& bytes) {
  using namespace boost::asio::experimental::awaitable_operators;
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, kWriteLimit);
  auto writing = boost::asio::async_write(input, boost::asio::buffer(bytes), as_tuple(use_awaitable));
  auto expiry = timer.async_wait(as_tuple(use_awaitable));
  auto outcome = co_await (std::move(writing) || std::move(expiry));
  if (outcome.index() == 1) co_return fail("Recording encoder pipe was blocked for more than 2 seconds");
  auto [error, written] = std::get<0>(outcome);
  if (error) co_return fail(fmt::format("ffmpeg write failed: {}", error.message()));
  co_return Result<void>{};
}

// One tick's image on its way to ffmpeg.
struct EncoderImage {
  std::shared_ptr<const std::string> bytes;
  Clock::time_point due;
  bool last = false;  // the closing repeat, written however late
};
using ImageQueue = runtime::BoundedQueue<EncoderImage>;
// Room for the ticks of the longest write (2 s) at 60 per second.
constexpr std::size_t kImageQueueCapacity = 128;

// Writes the ticks' images to ffmpeg in order, each within 2 seconds, and
// closes its input once the queue is closed and empty. An image whose tick
// fell due more than 500 ms ago is dropped: ffmpeg does not keep up, and the
// images after it are the ones to show.
awaitable<Result<EncodedFrames>> feed_encoder(boost::asio::posix::stream_descriptor input,
                                              std::shared_ptr<ImageQueue> images) {
  // Closes the queue on every way out, a failed write included: try_send then reports it closed,
  // which ends the tick loop.
  struct CloseOnExit {
    ImageQueue& queue;
    ~CloseOnExit() { queue.close(); }
  } closing{*images};
  EncodedFrames counts;
  while (true) {
    auto receiving = images->receive();
    auto image = co_await std::move(receiving);
    if (!image) break;
    // An image due at 10.0 s is written at 10.4 s but dropped at 10.6 s.
    if (!image->last && Clock::now() - image->due > kLagLimit) {
      ++counts.dropped;
      continue;
    }
    auto writing = write_encoder_bytes(input, *image->bytes);
    if (auto done = co_await std::move(writing); !done) co_return fail(std::move(done.error()));
    ++counts.written;
  }
  // End of input is what makes ffmpeg finish the video and exit; the join of its standard error
  // depends on that.
  input.close();
  co_return counts;
}

constexpr std::string_view kOutputErrors[] = {"Error writing trailer", "Error closing file",
                                              "av_interleaved_write_frame()", "Error submitting a packet to the muxer"};

}  // namespace

// Failing to start, failing to be waited for and a non-zero exit all give the same sentence, each
// with its own reason. With all three streams on null the child has no pipe to block on.
Result<void> check_ffmpeg_available() {
  util::SpawnOptions options{.argv = {"ffmpeg", "-version"}};
  options.stdin_mode = options.stdout_mode = options.stderr_mode = util::Stdio::null;
  auto child = util::spawn(options);
  if (!child) return fail(not_found(child.error().reason()));
  auto status = child->wait();
  if (!status) return fail(not_found(status.error()));
  if (!status->success()) return fail(not_found(status->describe()));
  return {};
}

std::vector<std::string> build_ffmpeg_command(std::string_view output_path, std::uint32_t fps) {
  // The tiny probe values let ffmpeg start without first collecting input to analyse. The pad
  // filter rounds odd sizes up, as yuv420p halves the colour planes in both directions: 801x600
  // becomes 802x600.
  std::vector<std::string> argv{"ffmpeg", "-y", "-hide_banner", "-loglevel", "error", "-fpsprobesize", "0",
                                "-probesize", "32", "-analyzeduration", "0", "-f", "image2pipe", "-c:v", "png",
                                "-framerate", std::to_string(fps), "-i", "pipe:0",
                                "-vf", "pad=ceil(iw/2)*2:ceil(ih/2)*2", "-fps_mode", "vfr"};
  if (output_extension(output_path) == "webm") {
    argv.insert(argv.end(), {"-c:v", "libvpx", "-crf", "18", "-b:v", "8000k", "-deadline", "realtime",
                             "-cpu-used", "4"});
  } else {
    argv.insert(argv.end(), {"-c:v", "libx264", "-preset", "ultrafast"});
  }
  argv.insert(argv.end(), {"-pix_fmt", "yuv420p", "-threads", fps <= 30 ? "1" : "4"});
  std::error_code error;
  // Making the path absolute can fail, for instance when the working directory is gone; the path
  // then goes as it was given.
  auto absolute = std::filesystem::absolute(std::filesystem::path(std::string(output_path)), error);
  argv.push_back("file:" + (error ? std::string(output_path) : absolute.string()));
  return argv;
}

std::string ffmpeg_error_tail(std::string_view stderr_text) {
  std::string_view text = stderr_text;
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  std::size_t chars = 0;
  std::size_t start = text.size();
  // Steps back byte by byte but counts only the bytes that begin a character, so it stops at the
  // start of the 400th character from the end.
  while (start > 0 && chars < kTailChars) {
    --start;
    if (!continuation_byte(text[start])) ++chars;
  }
  // The whole text fits, so its first line is not cut and stays.
  if (start == 0) return std::string(text);
  std::string_view tail = text.substr(start);
  // The tail's first line may be cut, so it goes together with its line break; the "\n" left of a
  // "\r\n" is then skipped as white space. A tail without a break is returned whole.
  auto line_break = tail.find_first_of("\r\n");
  if (line_break == std::string_view::npos) return std::string(tail);
  tail.remove_prefix(line_break + 1);
  while (!tail.empty() && is_space(tail.front())) tail.remove_prefix(1);
  return std::string(tail);
}

bool reports_output_error(std::string_view stderr_text) {
  return std::ranges::any_of(kOutputErrors, [&](std::string_view error) {
    return stderr_text.find(error) != std::string_view::npos;
  });
}

std::chrono::microseconds tick_period(std::uint32_t fps) {
  // The clamp also keeps a rate of 0 from dividing by zero. The division rounds down: 30 per
  // second gives 33,333 microseconds.
  return std::chrono::microseconds(1'000'000 / std::clamp<std::uint32_t>(fps, 1, kMaxFps));
}

awaitable<Result<EncodedFrames>> encode_stream(std::string output_path, std::uint32_t fps,
                                               std::shared_ptr<FrameQueue> frames, boost::asio::thread_pool& pool) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto executor = co_await boost::asio::this_coro::executor;
  util::SpawnOptions options{.argv = build_ffmpeg_command(output_path, fps)};
  options.stdin_mode = util::Stdio::pipe;
  options.stdout_mode = util::Stdio::null;
  options.stderr_mode = util::Stdio::pipe;
  // Not one more thread among the browser's: the encoder keeps real time only
  // with a CPU share of its own.
  options.own_session = true;
  auto child = util::spawn(options);
  if (!child) co_return fail(not_found(child.error().reason()));
  if (!child->stdin_pipe()) co_return fail("Failed to open ffmpeg stdin");
  detail::deepen_pipe(child->stdin_pipe().get());
  // The descriptor passes from the child to this stream and on to the feeder, so the feeder's
  // close is the one ffmpeg sees as end of input.
  boost::asio::posix::stream_descriptor input(executor, child->take_stdin().release());
  auto stderr_reader = std::make_shared<StderrReader>();
  if (auto err = child->take_stderr()) {
    boost::asio::posix::stream_descriptor pipe(executor, err.release());
    // Without a reader a full pipe would block ffmpeg, and with it the writes to its input.
    stderr_reader->task = runtime::spawn(executor, StderrReader::read(std::move(pipe), stderr_reader));
  }

  auto images = std::make_shared<ImageQueue>(kImageQueueCapacity);
  auto feeder = spawn_with_result(executor, feed_encoder(std::move(input), images));
  // The feeder's counts once the queue is closed, or its message.
  auto feeder_result = [&]() -> awaitable<Result<EncodedFrames>> {
    // Without this the feeder would go on waiting for images and collecting its result would not
    // end.
    images->close();
    auto collecting = collect(std::move(feeder));
    auto outcome = co_await std::move(collecting);
    if (!outcome) co_return fail(fmt::format("ffmpeg write failed: {}", outcome.error()));
    co_return std::move(*outcome);
  };

  const auto period = tick_period(fps);
  boost::asio::steady_timer timer(executor);
  FramePtr latest;
  std::optional<FramePtr> held;  // taken at a tick but captured after it
  Clock::time_point next_due;
  std::uint64_t dropped = 0;  // ticks not handed to the feeder
  // The first frame starts the clock: its capture time is when the first tick falls due. Later
  // frames only replace the image.
  auto take = [&](FramePtr frame) {
    if (!latest) next_due = frame->captured_at;
    latest = std::move(frame);
  };
  // The tick's image goes to the feeder; the tick loop never waits for ffmpeg.
  // False once the feeder has ended (its result tells why).
  auto hand_over = [&](Clock::time_point due, bool last) -> bool {
    // A repeated frame shares its bytes with the earlier tick; only the pointer is copied.
    auto sent = images->try_send(EncoderImage{latest->data, due, last});
    if (sent == runtime::TrySend::full) ++dropped;
    return sent != runtime::TrySend::closed;
  };
  bool feeding = true;
  while (feeding) {
    std::optional<FramePtr> frame;
    // The tick that set this frame aside has been sent, so it may now become the latest.
    if (held) {
      frame = std::move(held);
      held.reset();
    } else if (latest) {
      const auto now = Clock::now();
      if (now >= next_due) {
        // Ticks missed by more than the lag limit are dropped: the clock
        // catches up with the latest one due.
        if (now - next_due > kLagLimit) {
          // At 30 per second a loop 700 ms late has missed 700,000 / 33,333 = 21 ticks; next_due
          // moves on by 699,993 microseconds, and the tick then due still gets its image.
          const auto missed = static_cast<std::uint64_t>((now - next_due) / period);
          dropped += missed;
          next_due += period * missed;
        }
        // Frames captured before the tick fell due are its content.
        while (!held) {
          // Takes what has queued up without waiting; of several frames captured in time the last
          // one wins. The first one captured later ends the loop and shows from the next tick on.
          auto waiting = frames->try_receive();
          if (!waiting) break;
          if ((*waiting)->captured_at > next_due) held = std::move(*waiting);
          else take(std::move(*waiting));
        }
        feeding = hand_over(next_due, false);
        next_due += period;
        continue;
      }
      // Sleeps until the tick or the next frame, whichever comes first. The timer sends the loop
      // round to the branch above, a frame to take() below.
      timer.expires_at(next_due);
      auto receiving = frames->receive();
      auto expiry = timer.async_wait(as_tuple(use_awaitable));
      auto outcome = co_await (std::move(receiving) || std::move(expiry));
      if (outcome.index() == 1) continue;
      frame = std::move(std::get<0>(outcome));
    } else {
      // No clock runs before the first frame, so this wait has no time limit.
      auto receiving = frames->receive();
      frame = co_await std::move(receiving);
    }
    // No frame means that the frame queue has closed. The latest image is offered once more,
    // marked as last so that the feeder's lag limit does not apply to it.
    if (!frame) {
      if (!latest) co_return fail("No frames captured");
      hand_over(Clock::now(), true);
      break;
    }
    take(std::move(*frame));
  }

  auto collecting = feeder_result();
  auto fed = co_await std::move(collecting);
  if (!fed) co_return fail(std::move(fed.error()));
  if (stderr_reader->task.valid()) {
    // The text is complete only after this join, and it is searched and quoted below.
    auto joining = stderr_reader->task.join();
    co_await std::move(joining);
  }
  // The wait blocks its thread, so it runs on the pool; `child` outlives it because this coroutine
  // stays suspended until it returns.
  auto waiting = runtime::run_blocking(pool, [&child] { return child->wait(); });
  auto status = co_await std::move(waiting);
  if (!status) co_return fail(fmt::format("ffmpeg wait failed: {}", status.error()));
  if (!status->success() || reports_output_error(stderr_reader->text))
    co_return fail(fmt::format("ffmpeg failed: {}", ffmpeg_error_tail(stderr_reader->text)));
  // Adds the images the feeder found too late to the ticks that never reached it.
  co_return EncodedFrames{fed->written, fed->dropped + dropped};
}

}  // namespace corvane::recording
