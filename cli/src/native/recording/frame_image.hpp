#pragma once
// Decoding of the screencast's PNG frames for the contact sheet. The browser
// sends 8-bit RGB (or RGBA), non-interlaced PNGs: those are inflated straight
// into a buffer kept between frames and unfiltered row by row, so the analysis
// image is reduced from the rows as they come, without a full picture. Every
// other PNG goes through the general image decoder.

#include <cstdint>
#include <string_view>
#include <vector>

#include "cli/src/util/result.hpp"

namespace corvane::recording {

// 8-bit RGB pixels, row by row, `channels` bytes a pixel: 3, or 4 for a
// picture kept with its alpha byte (which no comparison reads).
struct RgbImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
  std::uint32_t channels = 3;
};

// The analysis reduction of a `width` x `height` picture fed one row at a
// time, top to bottom: at most 320 pixels wide, each source pixel counted in
// exactly one target pixel, the mean rounded. Rows have 3 or 4 channels.
class BoxReducer {
 public:
  BoxReducer(std::uint32_t width, std::uint32_t height);
  void add_row(std::uint32_t y, const std::uint8_t* row, std::uint32_t channels);
  RgbImage finish();

 private:
  void flush_row();

  std::uint32_t width_, height_;
  RgbImage out_;
  std::vector<std::uint32_t> column_count_;  // source columns of each target column
  std::vector<std::uint32_t> acc_;  // the current target row's source rows, summed per byte
  std::uint32_t channels_ = 0;
  std::uint32_t target_row_ = 0;
  std::uint32_t rows_in_target_ = 0;
};

// A frame's size and analysis image.
struct FrameAnalysis {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  RgbImage analysis;
};

class FrameDecoder {
 public:
  Result<FrameAnalysis> analyse(std::string_view png);
  // The whole picture, RGB.
  Result<RgbImage> full(std::string_view png);

 private:
  template <class Start, class Row>
  Result<void> rows(std::string_view png, Start&& start, Row&& row);

  std::vector<std::uint8_t> inflated_;
};

}  // namespace corvane::recording
