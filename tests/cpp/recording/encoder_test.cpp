// The encoder's command line, tick period and error tail.

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "cli/src/native/recording/encoder.hpp"
#include "cli/src/native/recording/task_result.hpp"
#include "cli/src/runtime/runtime.hpp"
#include "tests/support/scoped_env.hpp"

namespace corvane::recording {
namespace {

TEST(EncoderCommand, CodecThreadsAndOutput) {
  const auto cwd = std::filesystem::current_path().string();
  struct Case {
    const char* path;
    std::uint32_t fps;
    std::vector<std::string> codec;
    const char* threads;
    std::string output;
  };
  const std::vector<std::string> vp8{"-c:v", "libvpx", "-crf", "18", "-b:v", "8000k", "-deadline", "realtime",
                                     "-cpu-used", "4"};
  const std::vector<std::string> h264{"-c:v", "libx264", "-preset", "ultrafast"};
  const Case cases[] = {
      {"/tmp/r.webm", 30, vp8, "1", "file:/tmp/r.webm"},
      {"/tmp/R.WEBM", 31, vp8, "4", "file:/tmp/R.WEBM"},
      {"/tmp/r.mp4", 60, h264, "4", "file:/tmp/r.mp4"},
      {"r.mkv", 7, h264, "1", "file:" + cwd + "/r.mkv"},
      {"-x.webm", 30, vp8, "1", "file:" + cwd + "/-x.webm"},
      {"http://127.0.0.1:9/x.webm", 30, vp8, "1", "file:" + cwd + "/http://127.0.0.1:9/x.webm"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> expected{"ffmpeg", "-y", "-hide_banner", "-loglevel", "error", "-fpsprobesize", "0",
                                      "-probesize", "32", "-analyzeduration", "0", "-f", "image2pipe", "-c:v",
                                      "png", "-framerate", std::to_string(c.fps), "-i", "pipe:0", "-vf",
                                      "pad=ceil(iw/2)*2:ceil(ih/2)*2", "-fps_mode", "vfr"};
    expected.insert(expected.end(), c.codec.begin(), c.codec.end());
    expected.insert(expected.end(), {"-pix_fmt", "yuv420p", "-threads", c.threads, c.output});
    EXPECT_EQ(build_ffmpeg_command(c.path, c.fps), expected) << c.path;
  }
}

TEST(EncoderClock, TickPeriod) {
  const std::pair<std::uint32_t, std::int64_t> cases[] = {{30, 33'333}, {60, 16'666}, {7, 142'857}, {1, 1'000'000}};
  for (auto [fps, micros] : cases) EXPECT_EQ(tick_period(fps).count(), micros) << fps;
}

TEST(EncoderErrors, TailOfStandardError) {
  std::string many_lines;
  for (int i = 0; i < 100; ++i) many_lines += "line " + std::to_string(100 + i) + "\n";  // 9 chars a line
  std::string one_line(1000, 'x');
  std::string accented;
  for (int i = 0; i < 500; ++i) accented += "\xc3\xa9";  // é, two bytes
  struct Case {
    std::string text;
    std::string tail;
  };
  const Case cases[] = {
      {"short failure \n\t ", "short failure"},
      {std::string(400, 'a') + "  \n", std::string(400, 'a')},
      // The last 400 characters start inside a line: the text after the first break.
      {many_lines, many_lines.substr(many_lines.size() - 396, 395)},
      {one_line, std::string(400, 'x')},
      {accented, accented.substr(accented.size() - 800)},
      // After the break, leading white space goes too.
      {"abc\n" + std::string(398, 'y') + "\n   zz\n", "zz"},
      // Exactly 400 characters without a break are kept as they are.
      {std::string(10, 'q') + "\n" + "   " + std::string(397, 'r'), "   " + std::string(397, 'r')},
  };
  for (const auto& c : cases) EXPECT_EQ(ffmpeg_error_tail(c.text), c.tail) << c.text.substr(0, 40);
}

// An ffmpeg that stops reading for 300 ms at its start, with frames too big
// for the pipe: while the encoder's write waits, the capture goes on handing
// it a frame every 10 ms, and none of them finds the 16-frame queue full.
TEST(EncoderStream, TakesFramesWhileAWriteWaits) {
  testing::ScratchDir dir;
  const auto stub = dir.write("bin/ffmpeg", "#!/bin/sh\nsleep 0.3\nexec cat >/dev/null\n");
  ::chmod(stub.c_str(), 0755);
  testing::ScopedEnv env("PATH", (dir / "bin").string() + ":" + std::getenv("PATH"));
  runtime::Runtime rt;
  auto frames = std::make_shared<FrameQueue>(16);
  auto outcome = runtime::block_on(rt, [&]() -> boost::asio::awaitable<std::pair<int, Result<EncodedFrames>>> {
    auto executor = co_await boost::asio::this_coro::executor;
    auto encoding = spawn_with_result(executor, encode_stream((dir / "v.webm").string(), 30, frames,
                                                              rt.blocking_pool()));
    const auto bytes = std::make_shared<const std::string>(600 * 1024, 'x');
    int full = 0;
    boost::asio::steady_timer timer(executor);
    for (std::uint64_t i = 0; i < 60; ++i) {
      auto now = std::chrono::steady_clock::now();
      full += frames->try_send(std::make_shared<const CapturedVideoFrame>(
                  CapturedVideoFrame{i, 0, 0, 0, bytes, {}, now})) == runtime::TrySend::full;
      timer.expires_after(std::chrono::milliseconds(10));
      co_await timer.async_wait(boost::asio::use_awaitable);
    }
    frames->close();
    auto collected = co_await collect(std::move(encoding));
    co_return std::pair{full, collected ? std::move(*collected) : Result<EncodedFrames>(fail(collected.error()))};
  }());
  EXPECT_EQ(outcome.first, 0);
  ASSERT_TRUE(outcome.second) << outcome.second.error();
  // About 18 ticks in 600 ms at 30 per second, each written or dropped.
  EXPECT_GE(outcome.second->written + outcome.second->dropped, 15u);
  EXPECT_GE(outcome.second->written, 2u);
}

// Frames sent every 10 ms for `span` to an encoder running `stub` as ffmpeg.
Result<EncodedFrames> encode_with_stub(const std::string& stub_body, std::size_t frame_bytes,
                                       std::chrono::milliseconds span) {
  testing::ScratchDir dir;
  const auto stub = dir.write("bin/ffmpeg", "#!/bin/sh\n" + stub_body);
  ::chmod(stub.c_str(), 0755);
  testing::ScopedEnv env("PATH", (dir / "bin").string() + ":" + std::getenv("PATH"));
  runtime::Runtime rt;
  auto frames = std::make_shared<FrameQueue>(16);
  return runtime::block_on(rt, [&]() -> boost::asio::awaitable<Result<EncodedFrames>> {
    auto executor = co_await boost::asio::this_coro::executor;
    auto encoding = spawn_with_result(executor, encode_stream((dir / "v.webm").string(), 30, frames,
                                                              rt.blocking_pool()));
    const auto bytes = std::make_shared<const std::string>(frame_bytes, 'x');
    boost::asio::steady_timer timer(executor);
    const auto end = std::chrono::steady_clock::now() + span;
    for (std::uint64_t i = 0; std::chrono::steady_clock::now() < end; ++i) {
      frames->try_send(std::make_shared<const CapturedVideoFrame>(
          CapturedVideoFrame{i, 0, 0, 0, bytes, {}, std::chrono::steady_clock::now()}));
      timer.expires_after(std::chrono::milliseconds(10));
      co_await timer.async_wait(boost::asio::use_awaitable);
    }
    frames->close();
    auto collected = co_await collect(std::move(encoding));
    if (!collected) co_return fail(collected.error());
    co_return std::move(*collected);
  }());
}

// An ffmpeg that reads nothing for 1.2 s while a frame bigger than the pipe
// waits: the ticks of that time come due more than 500 ms late. They are
// dropped and counted; the recording goes on and ends with success.
TEST(EncoderStream, DropsTheTicksItFellBehindFor) {
  auto encoded = encode_with_stub("sleep 1.2\nexec cat >/dev/null\n", 2 << 20, std::chrono::milliseconds(2500));
  ASSERT_TRUE(encoded) << encoded.error();
  EXPECT_GT(encoded->dropped, 0u);
  EXPECT_GE(encoded->written, 2u);
  // 2.5 s at 30 per second: every tick is written or dropped.
  EXPECT_GE(encoded->written + encoded->dropped, 70u);
}

// ffmpeg exits with success after failing to write its output: the recording
// fails with what it said.
TEST(EncoderStream, OutputErrorsFailEvenWhenFfmpegExitsWithSuccess) {
  struct Case {
    const char* said;
    bool fails;
  };
  const Case cases[] = {
      {"Error writing trailer of file:/v.webm: No space left on device", true},
      {"av_interleaved_write_frame(): Input/output error", true},
      {"Error closing file file:/v.webm: No space left on device", true},
      {"", false},
  };
  for (const auto& c : cases) {
    auto encoded = encode_with_stub(fmt::format("cat >/dev/null\nprintf '%s\\n' '{}' >&2\nexit 0\n", c.said), 100,
                                    std::chrono::milliseconds(100));
    EXPECT_EQ(!encoded, c.fails) << c.said;
    if (!encoded && c.fails) {
      EXPECT_EQ(encoded.error(), fmt::format("ffmpeg failed: {}", c.said));
    }
  }
}

// ffmpeg leads a session of its own: the scheduler then gives it a share of
// its own beside a busy browser instead of one of our threads' share.
TEST(EncoderStream, FfmpegLeadsASessionOfItsOwn) {
  testing::ScratchDir dir;
  const auto stub = dir.write("bin/ffmpeg", "#!/bin/sh\nawk '{ print $1, $6 }' /proc/$$/stat > \"$(dirname \"$0\")/ids\"\n"
                                            "exec cat >/dev/null\n");
  ::chmod(stub.c_str(), 0755);
  testing::ScopedEnv env("PATH", (dir / "bin").string() + ":" + std::getenv("PATH"));
  runtime::Runtime rt;
  auto frames = std::make_shared<FrameQueue>(16);
  frames->try_send(std::make_shared<const CapturedVideoFrame>(CapturedVideoFrame{
      0, 0, 0, 0, std::make_shared<const std::string>("png"), {}, std::chrono::steady_clock::now()}));
  frames->close();
  auto written = runtime::block_on(rt, encode_stream((dir / "v.webm").string(), 30, frames, rt.blocking_pool()));
  ASSERT_TRUE(written) << written.error();
  std::ifstream ids(dir / "bin" / "ids");
  pid_t pid = 0, session = 0;
  ids >> pid >> session;
  EXPECT_GT(pid, 0);
  EXPECT_EQ(session, pid);
  EXPECT_NE(session, ::getsid(0));
}

}  // namespace
}  // namespace corvane::recording
