// The encoder's command line, tick period and error tail.

#include <filesystem>

#include <gtest/gtest.h>

#include "cli/src/native/recording/encoder.hpp"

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

}  // namespace
}  // namespace corvane::recording
