/*
 * Picks the moments at which a recorded page visibly changed and draws them as a PNG grid of
 * captioned cells with the changed areas marked. The worker takes frames from SheetQueue and feeds
 * ContactSheetCollector, which compares reduced images, gathers bursts of changes and thins them
 * out. Chosen frames go to CellRenderer, whose own thread decodes them at full size and draws
 * them. Jobs are drawn in the order they were added, because the marks on a cell show the
 * difference from the cell drawn before it. The collector's finish() has to be the last call: it
 * closes the renderer and waits for its cells.
 */
#include "cli/src/native/recording/contact_sheet.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "cli/src/connection/output_dir.hpp"
#include "cli/src/util/env.hpp"
#include "cli/src/util/image.hpp"


namespace corvane::recording {

namespace {

// Side in pixels of the squares in which changed pixels are counted; one such square is also the
// margin around a marked area.
constexpr std::uint32_t kBlock = 8;
// A pause this long between a pending frame and the next one ends the burst, and its frames are
// committed.
constexpr std::uint64_t kBurstGapMs = 250;
// Outside dense mode, pending frames further than this behind the newest one are committed.
constexpr std::uint64_t kBurstWindowMs = 1000;
// More pending frames than this switch the burst to dense mode, in which it is cut down to
// kDenseKeep.
constexpr std::size_t kDenseAbove = 25;
constexpr std::size_t kDenseKeep = 7;
// Wait for one frame; when it runs out, the worker also ends the current burst.
constexpr auto kQueueWait = std::chrono::milliseconds(250);
constexpr auto kAnalysisLagLimit = std::chrono::milliseconds(500);
constexpr std::array<std::uint8_t, 4> kBackground{17, 24, 39, 255};
constexpr std::array<std::uint8_t, 4> kChangeColour{239, 68, 68, 255};

// Rows of the caption glyphs, 0x10 the leftmost column.
struct Glyph {
  char c;
  std::array<std::uint8_t, 7> rows;
};
// Covers the characters that caption_text produces; draw_caption leaves a blank space for others.
constexpr std::array<Glyph, 12> kFont{{
    {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x04}},
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}},
    {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}},
    {'3', {0x1E, 0x01, 0x01, 0x0E, 0x01, 0x01, 0x1E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}},
    {'5', {0x1F, 0x10, 0x10, 0x1E, 0x01, 0x01, 0x1E}},
    {'6', {0x0E, 0x10, 0x10, 0x1E, 0x11, 0x11, 0x0E}},
    {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}},
    {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x01, 0x0E}},
    {':', {0x00, 0x04, 0x04, 0x00, 0x04, 0x04, 0x00}},
}};

// Half away from zero, at least 1.
std::uint32_t scaled_height(std::uint32_t height, std::uint32_t width, std::uint32_t target_width) {
  // A width of 0 counts as 1 to avoid dividing by zero. A 1280 by 720 picture at a target width of
  // 320 gives 720 * 320 / 1280 = 180.
  const double w = width == 0 ? 1.0 : double(width);
  return std::max<std::uint32_t>(1, std::uint32_t(std::round(double(height) * target_width / w)));
}

// Half away from zero in 32-bit floats, saturating to unsigned 32-bit.
std::uint32_t round_u32(float value) {
  float rounded = std::round(value);
  // Written as a negation so that NaN, for which each comparison is false, gives 0 as well.
  if (!(rounded > 0)) return 0;
  // As a float this constant is 2^32, so what passes is below 2^32 and the cast is defined.
  if (rounded >= 4294967295.0f) return std::numeric_limits<std::uint32_t>::max();
  return std::uint32_t(rounded);
}

// Looks at the first three bytes, so a fourth channel plays no part.
bool same_pixel(const std::uint8_t* a, const std::uint8_t* b) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; }

// Both images need the same size and three bytes per pixel; add_frame compares the sizes before
// calling. 50 differing pixels of 1000 give 0.05.
double change_ratio(const RgbImage& a, const RgbImage& b) {
  std::size_t changed = 0;
  const std::size_t n = std::size_t(a.width) * a.height;
  for (std::size_t i = 0; i < n; ++i) changed += !same_pixel(&a.pixels[i * 3], &b.pixels[i * 3]);
  return n == 0 ? 0.0 : double(changed) / double(n);
}

// Draws into a buffer owned by the caller, which has to hold width * height * 4 bytes and must not
// be resized meanwhile.
struct Canvas {
  std::uint32_t width, height;
  std::vector<std::uint8_t>& rgba;

  // Has no bounds check, unlike paint(); callers keep x and y inside the canvas themselves.
  std::uint8_t* at(std::uint32_t x, std::uint32_t y) { return &rgba[(std::size_t(y) * width + x) * 4]; }
  void paint(std::uint32_t x, std::uint32_t y, const std::array<std::uint8_t, 4>& colour) {
    if (x < width && y < height) std::memcpy(at(x, y), colour.data(), 4);
  }
  // Both corners belong to the frame, and paint() clips whatever lies outside.
  void outline(std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1,
               const std::array<std::uint8_t, 4>& colour) {
    for (std::uint32_t x = x0; x <= x1; ++x) paint(x, y0, colour), paint(x, y1, colour);
    for (std::uint32_t y = y0; y <= y1; ++y) paint(x0, y, colour), paint(x1, y, colour);
  }
};

void fill(std::vector<std::uint8_t>& rgba, const std::array<std::uint8_t, 4>& colour) {
  for (std::size_t i = 0; i + 4 <= rgba.size(); i += 4) std::memcpy(&rgba[i], colour.data(), 4);
}

void draw_caption(Canvas& canvas, std::string_view text) {
  constexpr std::array<std::uint8_t, 4> kWhite{255, 255, 255, 255};
  for (std::size_t k = 0; k < text.size(); ++k) {
    auto glyph = std::ranges::find(kFont, text[k], &Glyph::c);
    if (glyph == kFont.end()) continue;
    // Each character takes 12 pixels: five columns drawn double make 10, plus a gap of 2. The
    // third one (k = 2) starts at 4 + 24 = 28.
    const std::uint32_t left = 4 + 12 * std::uint32_t(k);
    for (std::uint32_t row = 0; row < 7; ++row) {
      for (std::uint32_t col = 0; col < 5; ++col) {
        if (!(glyph->rows[row] & (0x10 >> col))) continue;
        for (std::uint32_t dy = 0; dy < 2; ++dy)
          for (std::uint32_t dx = 0; dx < 2; ++dx) canvas.paint(left + 2 * col + dx, 4 + 2 * row + dy, kWhite);
      }
    }
  }
}

// One axis of a triangle-filter scaling: for target index i, the source
// indices index[offset[i] .. offset[i + 1]) with weights that sum to
// 1 << kTapBits. The filter widens with the reduction; source indices past
// an edge count as the edge.
constexpr int kTapBits = 12;
struct Taps {
  // Starts with one 0, so there is one more entry than targets and offset[i + 1] exists for the
  // last one too.
  std::vector<std::uint32_t> offset{0};
  std::vector<std::uint32_t> index;
  std::vector<std::int32_t> weight;
};

Taps triangle_taps(std::uint32_t in, std::uint32_t out) {
  Taps taps;
  const double scale = double(in) / double(out);
  // At least 1, so that enlarging still blends neighbouring pixels.
  const double radius = std::max(scale, 1.0);
  std::vector<double> raw;
  std::vector<std::uint32_t> where;
  for (std::uint32_t i = 0; i < out; ++i) {
    const double centre = (i + 0.5) * scale - 0.5;
    raw.clear(), where.clear();
    double total = 0;
    for (std::int64_t s = std::int64_t(std::floor(centre - radius)); s <= std::int64_t(std::ceil(centre + radius)); ++s) {
      const double w = 1.0 - std::abs(double(s) - centre) / radius;
      if (w <= 0) continue;
      const auto clamped = std::uint32_t(std::clamp<std::int64_t>(s, 0, std::int64_t(in) - 1));
      // s rises steadily, so positions clamped to the same edge pixel follow one another and can
      // be merged into the last entry.
      if (!where.empty() && where.back() == clamped) {
        raw.back() += w;
      } else {
        where.push_back(clamped);
        raw.push_back(w);
      }
      total += w;
    }
    std::int32_t given = 0;
    std::size_t largest = 0;
    const std::size_t first = taps.weight.size();
    for (std::size_t k = 0; k < raw.size(); ++k) {
      const auto w = std::int32_t(std::lround(raw[k] / total * (1 << kTapBits)));
      taps.index.push_back(where[k]);
      taps.weight.push_back(w);
      given += w;
      if (raw[k] > raw[largest]) largest = k;
    }
    // Rounding can leave the sum slightly off 4096. The largest weight takes the difference, where
    // it shows least, so that an evenly coloured area keeps its exact value.
    if (!raw.empty()) taps.weight[first + largest] += (1 << kTapBits) - given;
    taps.offset.push_back(std::uint32_t(taps.index.size()));
  }
  return taps;
}

}  // namespace

RgbImage analysis_image(const RgbImage& full) {
  BoxReducer reducer(full.width, full.height);
  // A picture of zero width has no pixel to point at, so no row is added.
  if (full.width > 0)
    for (std::uint32_t y = 0; y < full.height; ++y)
      reducer.add_row(y, &full.pixels[std::size_t(y) * full.width * full.channels], full.channels);
  return reducer.finish();
}

RgbImage scale_triangle(const RgbImage& picture, std::uint32_t width, std::uint32_t height) {
  width = std::max<std::uint32_t>(width, 1), height = std::max<std::uint32_t>(height, 1);
  RgbImage out{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 3)};
  // An empty source gives a black picture of the wanted size.
  if (picture.width == 0 || picture.height == 0) return out;
  const Taps across = triangle_taps(picture.width, width), down = triangle_taps(picture.height, height);
  const std::uint32_t channels = picture.channels;
  std::vector<std::int32_t> column(std::size_t(picture.width) * 3);
  for (std::uint32_t y = 0; y < height; ++y) {
    // Down first, into one row of 8 fractional bits, then across.
    std::ranges::fill(column, 0);
    for (std::uint32_t t = down.offset[y]; t < down.offset[y + 1]; ++t) {
      const std::uint8_t* row = &picture.pixels[std::size_t(down.index[t]) * picture.width * channels];
      const std::int32_t w = down.weight[t];
      for (std::uint32_t x = 0; x < picture.width; ++x, row += channels) {
        std::int32_t* c = &column[std::size_t(x) * 3];
        c[0] += w * row[0], c[1] += w * row[1], c[2] += w * row[2];
      }
    }
    // Drops 4 of the 12 weight bits with rounding: 200 * 4096 becomes 200 * 256 = 51200. The 8
    // bits that remain keep precision for the second pass, whose largest sum, 255 * 256 * 4096,
    // still fits 32 bits.
    for (auto& c : column) c = (c + (1 << (kTapBits - 9))) >> (kTapBits - 8);
    std::uint8_t* to = &out.pixels[std::size_t(y) * width * 3];
    for (std::uint32_t x = 0; x < width; ++x, to += 3) {
      std::int32_t sum[3] = {0, 0, 0};
      for (std::uint32_t t = across.offset[x]; t < across.offset[x + 1]; ++t) {
        const std::int32_t* c = &column[std::size_t(across.index[t]) * 3];
        const std::int32_t w = across.weight[t];
        sum[0] += w * c[0], sum[1] += w * c[1], sum[2] += w * c[2];
      }
      // Removes the 12 weight bits and the 8 fractional bits together; half of the divisor is
      // added first to round.
      constexpr int kShift = kTapBits + 8;
      for (int k = 0; k < 3; ++k)
        to[k] = std::uint8_t(std::clamp((sum[k] + (1 << (kShift - 1))) >> kShift, 0, 255));
    }
  }
  return out;
}

std::vector<ChangeBox> changed_pixel_regions(const RgbImage* before, const RgbImage& after) {
  if (!before) return {};
  // Pictures of different sizes cannot be compared pixel by pixel, so the whole area counts as one
  // change. Boxes are fractions of the picture: left, top, width, height.
  if (before->width != after.width || before->height != after.height) return {{0, 0, 1, 1}};
  const std::uint32_t width = after.width, height = after.height;
  if (width == 0 || height == 0) return {};
  // Rounded up so that partial blocks at the right and bottom edges count: a width of 20 gives 3
  // columns.
  const std::uint32_t cols = (width + kBlock - 1) / kBlock, rows = (height + kBlock - 1) / kBlock;
  std::vector<std::uint32_t> counts(std::size_t(cols) * rows);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::size_t i = std::size_t(y) * width + x;
      if (!same_pixel(&before->pixels[i * before->channels], &after.pixels[i * after.channels]))
        ++counts[std::size_t(y / kBlock) * cols + x / kBlock];
    }

  struct Region {
    std::uint64_t total = 0;
    std::uint32_t min_col, max_col, min_row, max_row;
  };
  std::vector<Region> regions;
  std::vector<bool> taken(counts.size());
  // A block needs at least 4 changed pixels, so isolated ones are ignored.
  auto hot = [&](std::size_t i) { return counts[i] > 3; };
  for (std::size_t start = 0; start < counts.size(); ++start) {
    if (!hot(start) || taken[start]) continue;
    Region region{0, std::uint32_t(start % cols), std::uint32_t(start % cols), std::uint32_t(start / cols),
                  std::uint32_t(start / cols)};
    // Flood fill over touching blocks, diagonals included. A block is marked as taken when it is
    // queued, not when it is visited, so it is counted once.
    std::deque<std::size_t> queue{start};
    taken[start] = true;
    while (!queue.empty()) {
      const std::size_t i = queue.front();
      queue.pop_front();
      const std::uint32_t c = std::uint32_t(i % cols), r = std::uint32_t(i / cols);
      region.total += counts[i];
      region.min_col = std::min(region.min_col, c), region.max_col = std::max(region.max_col, c);
      region.min_row = std::min(region.min_row, r), region.max_row = std::max(region.max_row, r);
      for (int dr = -1; dr <= 1; ++dr)
        for (int dc = -1; dc <= 1; ++dc) {
          // Signed, so that the neighbour left of column 0 is -1 and not a huge unsigned number.
          const std::int64_t nc = std::int64_t(c) + dc, nr = std::int64_t(r) + dr;
          if ((dr == 0 && dc == 0) || nc < 0 || nr < 0 || nc >= cols || nr >= rows) continue;
          const std::size_t n = std::size_t(nr) * cols + std::size_t(nc);
          if (hot(n) && !taken[n]) taken[n] = true, queue.push_back(n);
        }
    }
    // A region needs at least 8 changed pixels in all; a lone block with 4 to 7 is dropped.
    if (region.total > 7) regions.push_back(region);
  }

  // True when the regions lie within 4 blocks of each other on both axes. One that ends at column
  // 10 is near one that starts at 14, but not at 15.
  auto near = [](const Region& a, const Region& b) {
    return b.min_col <= a.max_col + 4 && a.min_col <= b.max_col + 4 && b.min_row <= a.max_row + 4 &&
           a.min_row <= b.max_row + 4;
  };
  // Starts over after each merge, since the grown region may now be near one already compared.
  // Each merge removes a region, so the loop ends.
  for (bool merged = true; merged;) {
    merged = false;
    for (std::size_t i = 0; i < regions.size() && !merged; ++i)
      for (std::size_t j = i + 1; j < regions.size() && !merged; ++j) {
        if (!near(regions[i], regions[j])) continue;
        Region& a = regions[i];
        const Region b = regions[j];
        a.total += b.total;
        a.min_col = std::min(a.min_col, b.min_col), a.max_col = std::max(a.max_col, b.max_col);
        a.min_row = std::min(a.min_row, b.min_row), a.max_row = std::max(a.max_row, b.max_row);
        regions[j] = regions.back();
        regions.pop_back();
        merged = true;
      }
  }
  // Merging fills gaps with the last region and disturbs the order; this restores top to bottom,
  // then left to right.
  std::ranges::stable_sort(regions, [](const Region& a, const Region& b) {
    return a.min_row != b.min_row ? a.min_row < b.min_row : a.min_col < b.min_col;
  });

  std::vector<ChangeBox> boxes;
  for (const Region& r : regions) {
    // Adds one block of margin on each side, clipped to the picture. Columns 3 to 4 of a picture
    // 400 wide give 16 to 48, stored as left 0.04 and width 0.08. Signed, because column 0 less
    // the margin is negative.
    const std::int64_t left = std::max<std::int64_t>(0, (std::int64_t(r.min_col) - 1) * kBlock);
    const std::int64_t top = std::max<std::int64_t>(0, (std::int64_t(r.min_row) - 1) * kBlock);
    const std::int64_t right = std::min<std::int64_t>((std::int64_t(r.max_col) + 2) * kBlock, width);
    const std::int64_t bottom = std::min<std::int64_t>((std::int64_t(r.max_row) + 2) * kBlock, height);
    boxes.push_back({float(double(left) / width), float(double(top) / height), float(double(right - left) / width),
                     float(double(bottom - top) / height)});
  }
  return boxes;
}

std::string caption_text(std::uint64_t ms) {
  // 3,723,045 ms gives "01:02:03.045". Hours are not wrapped, so from 100 on the text grows wider.
  return fmt::format("{:02}:{:02}:{:02}.{:03}", ms / 3'600'000, ms / 60'000 % 60, ms / 1000 % 60, ms % 1000);
}

ContactSheetCell render_contact_cell(const ContactSheetFrame& frame, const RgbImage* previous,
                                     std::uint32_t picture_height) {
  const RgbImage& full = *frame.full;
  const auto boxes = changed_pixel_regions(previous, full);
  const double w = std::max<std::uint32_t>(full.width, 1), h = std::max<std::uint32_t>(full.height, 1);
  // The smaller ratio makes the whole picture fit both ways without distortion; a small picture is
  // enlarged.
  const double scale = std::min(kCellWidth / w, picture_height / h);
  // The lower bound of 1 keeps a very narrow or flat picture from vanishing.
  const std::uint32_t rw = std::clamp<std::uint32_t>(std::uint32_t(std::round(w * scale)), 1, kCellWidth);
  const std::uint32_t rh = std::clamp<std::uint32_t>(std::uint32_t(std::round(h * scale)), 1, picture_height);

  const RgbImage scaled = scale_triangle(full, rw, rh);

  ContactSheetCell cell{kCellWidth, picture_height + kCaptionBand, {}, frame.ms};
  cell.rgba.resize(std::size_t(cell.width) * cell.height * 4);
  fill(cell.rgba, kBackground);
  Canvas canvas{cell.width, cell.height, cell.rgba};
  // Centred from left to right; vertically the picture starts right below the caption band.
  const std::uint32_t left = (kCellWidth - rw) / 2;
  for (std::uint32_t y = 0; y < rh; ++y)
    for (std::uint32_t x = 0; x < rw; ++x) {
      std::uint8_t* out = canvas.at(left + x, kCaptionBand + y);
      std::memcpy(out, &scaled.pixels[(std::size_t(y) * rw + x) * 3], 3);
      out[3] = 255;
    }
  draw_caption(canvas, caption_text(frame.ms));

  const std::uint32_t last_row = cell.height - 1;
  for (const ChangeBox& box : boxes) {
    const std::uint32_t x0 = std::min(left + round_u32(box.x * float(rw)), kCellWidth - 1);
    const std::uint32_t y0 = std::min(kCaptionBand + round_u32(box.y * float(rh)), last_row);
    const std::uint32_t bw = std::max<std::uint32_t>(round_u32(box.width * float(rw)), 1);
    const std::uint32_t bh = std::max<std::uint32_t>(round_u32(box.height * float(rh)), 1);
    // Added in 64 bits because round_u32 can return the largest 32-bit value, and x0 on top of
    // that would wrap.
    const std::uint32_t x1 = std::min<std::uint64_t>(std::uint64_t(x0) + bw - 1, kCellWidth - 1);
    const std::uint32_t y1 = std::min<std::uint64_t>(std::uint64_t(y0) + bh - 1, last_row);
    for (std::uint32_t y = y0; y <= y1; ++y)
      for (std::uint32_t x = x0; x <= x1; ++x) {
        std::uint8_t* p = canvas.at(x, y);
        // Mixes in one eighth of kChangeColour: a red value of 255 becomes (1785 + 239) / 8 = 253,
        // a green one (1785 + 68) / 8 = 231. The picture stays readable under the tint.
        p[0] = std::uint8_t((7 * p[0] + 239) / 8);
        p[1] = std::uint8_t((7 * p[1] + 68) / 8);
        p[2] = std::uint8_t((7 * p[2] + 68) / 8);
      }
    canvas.outline(x0, y0, x1, y1, kChangeColour);
    // A second frame one pixel further out makes the line two pixels thick. The tests at 0 prevent
    // unsigned wrap-around, and the upper limits keep it inside the cell.
    canvas.outline(x0 == 0 ? 0 : x0 - 1, y0 == 0 ? 0 : y0 - 1, std::min(x1, kCellWidth - 2) + 1,
                   std::min(y1 + 1, last_row), kChangeColour);
  }
  return cell;
}

Result<void> write_contact_sheet(const std::string& path, const std::vector<ContactSheetCell>& cells) {
  if (cells.empty()) return fail("No frames rendered for contact sheet");
  const std::size_t n = cells.size();
  const std::size_t columns = std::min<std::size_t>(n, 4);
  // Rounded up: 6 cells make 4 columns and (6 + 3) / 4 = 2 rows.
  const std::size_t rows = (n + columns - 1) / columns;
  // The first cell sets the row height; a taller cell would be cut off by the min below. Cells
  // from one collector are equally high because picture_height_ is set once.
  const std::uint32_t cell_height = cells.front().height;
  image::Rgba sheet{std::uint32_t(columns * (kCellWidth + kSheetGap) + kSheetGap),
                    std::uint32_t(rows * (cell_height + kSheetGap) + kSheetGap), {}};
  sheet.pixels.resize(std::size_t(sheet.width) * sheet.height * 4);
  fill(sheet.pixels, kBackground);
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t x = kSheetGap + (kCellWidth + kSheetGap) * (k % columns);
    const std::size_t y = kSheetGap + (cell_height + kSheetGap) * (k / columns);
    const ContactSheetCell& cell = cells[k];
    for (std::uint32_t row = 0; row < std::min(cell.height, cell_height); ++row)
      std::memcpy(&sheet.pixels[((y + row) * sheet.width + x) * 4], &cell.rgba[std::size_t(row) * cell.width * 4],
                  std::size_t(cell.width) * 4);
  }

  auto encoded = image::encode_png(sheet);
  if (!encoded) return fail(fmt::format("Failed to save contact sheet: {}", encoded.error()));
  if (auto written = connection::write_file(path, *encoded); !written)
    return fail(fmt::format("Failed to save contact sheet: {}", written.error()));
  return {};
}

void ContactSheetCollector::add_frame(std::shared_ptr<const std::string> bytes, std::uint64_t ms) {
  // Runs before the new frame is looked at, so even an unchanged frame ends a burst after a pause.
  // The first comparison keeps a time that goes backwards from wrapping.
  if (!pending_.empty() && ms >= pending_.back().ms && ms - pending_.back().ms >= kBurstGapMs) flush_pending();
  // The same picture again, found by pointer first and then by content, costs no decoding. Its
  // time still moves on, so finish() knows how late it was still showing.
  if (previous_ && (previous_->bytes == bytes || *previous_->bytes == *bytes)) {
    previous_->ms = ms;
    return;
  }
  auto decoded = decoder_.analyse(*bytes);
  if (!decoded) return;
  const std::uint32_t width = decoded->width, height = decoded->height;
  // Fixed by the first frame that decodes, so that all cells of the sheet have one height.
  if (!picture_height_) picture_height_ = scaled_height(height, width, kCellWidth);

  // The first frame, and one whose size differs from the baseline, count as fully changed.
  double ratio = 1.0;
  if (baseline_ && baseline_->width == width && baseline_->height == height &&
      baseline_->analysis.width == decoded->analysis.width && baseline_->analysis.height == decoded->analysis.height)
    ratio = change_ratio(baseline_->analysis, decoded->analysis);

  // The test for more than 0 keeps identical pictures out even with a threshold of 0.
  if (ratio > 0 && ratio >= threshold_) {
    pending_.push_back({bytes, width, height, ms, ratio});
    if (!dense_) {
      // Hands over frames that have left the window. The newest is 0 ms behind itself, so the loop
      // stops with at least one frame pending. The min keeps times that run backwards from
      // wrapping.
      while (pending_.back().ms - std::min(pending_.front().ms, pending_.back().ms) > kBurstWindowMs) {
        KeptFrame oldest = std::move(pending_.front());
        pending_.pop_front();
        commit_frame(oldest);
      }
      if (pending_.size() > kDenseAbove) {
        dense_ = true;
        thin_out();
      }
    } else if (pending_.size() > kDenseKeep) {
      // In dense mode the time window no longer commits anything; the burst is held at kDenseKeep
      // frames until flush_pending ends it.
      thin_out();
    }
    // Moves on only with an accepted frame, so slow changes add up. With a threshold of 0.05,
    // steps that each alter another 0.02 of the pixels are refused at 0.02 and 0.04 and accepted
    // at 0.06.
    baseline_ = Baseline{std::move(decoded->analysis), width, height};
  }
  previous_ = KeptFrame{std::move(bytes), width, height, ms, 0};
}

void ContactSheetCollector::thin_out() {
  while (pending_.size() > kDenseKeep) {
    std::size_t drop = 1;
    double best = std::numeric_limits<double>::infinity();
    // The first and last frames are not candidates, so the burst keeps its ends.
    for (std::size_t i = 1; i + 1 < pending_.size(); ++i) {
      const std::uint64_t next = pending_[i + 1].ms, prev = pending_[i - 1].ms;
      // A low score means little change in a crowded stretch. Ratio 0.5 with neighbours 40 ms
      // apart scores 60 and goes before ratio 0.2 with neighbours 100 ms apart, which scores 120.
      // Recomputed after each removal, as the gaps change.
      const double score = (pending_[i].ratio + 1) * double(next > prev ? next - prev : 0);
      if (score < best) best = score, drop = i;
    }
    pending_.erase(pending_.begin() + std::ptrdiff_t(drop));
  }
}

void ContactSheetCollector::commit_frame(const KeptFrame& frame) {
  // Frames past the cap are dropped, and last_committed_ms_ then stays at the last one that was
  // added.
  if (committed_ >= kMaxSelectedCells) return;
  renderer_.add(frame, picture_height_.value_or(1));
  ++committed_;
  last_committed_ms_ = frame.ms;
}

void ContactSheetCollector::flush_pending() {
  for (const KeptFrame& frame : pending_) commit_frame(frame);
  pending_.clear();
  dense_ = false;
}

std::vector<ContactSheetCell> ContactSheetCollector::finish() {
  flush_pending();
  // Closes the sheet with the final picture, even one whose change was below the threshold, unless
  // a cell with that same time was just committed. This cell is added outside the cap in
  // commit_frame.
  if (previous_ && (committed_ == 0 || last_committed_ms_ != previous_->ms)) {
    renderer_.add(*previous_, picture_height_.value_or(1));
    ++committed_;
  }
  return renderer_.finish();
}

// The thread starts at once and uses the other members, so thread_ has to be initialised after
// them, which means declared after them.
CellRenderer::CellRenderer() : thread_([this] { run(); }) {}

CellRenderer::~CellRenderer() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
    // Waiting jobs are thrown away, unlike in finish(), so that the join waits for at most the
    // cell being drawn.
    jobs_.clear();
  }
  ready_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void CellRenderer::add(KeptFrame frame, std::uint32_t picture_height) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back({std::move(frame), picture_height});
  }
  ready_.notify_all();
}

std::vector<ContactSheetCell> CellRenderer::finish() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  ready_.notify_all();
  // The thread draws the remaining jobs before it ends. After the join nothing else touches
  // cells_, so it is moved out without the lock.
  if (thread_.joinable()) thread_.join();
  return std::move(cells_);
}

void CellRenderer::run() {
  FrameDecoder decoder;
  // The picture behind the latest cell, against which the next cell's changes are marked; null for
  // the first cell, which therefore gets no marks.
  SharedRgb last_drawn;
  while (true) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [&] { return !jobs_.empty() || closing_; });
      // Reached with no jobs only when closing, so jobs queued before finish() are still drawn.
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // The bytes decoded once already, so only a lack of memory stops this.
    try {
      // Decoding and drawing run without the lock, so add() does not have to wait for them.
      auto picture = decoder.full(*job.frame.bytes);
      if (!picture) continue;
      auto full = std::make_shared<const RgbImage>(std::move(*picture));
      auto cell = render_contact_cell({job.frame.bytes, full, job.frame.ms, job.frame.ratio}, last_drawn.get(),
                                      job.picture_height);
      last_drawn = std::move(full);
      std::lock_guard lock(mutex_);
      cells_.push_back(std::move(cell));
    } catch (const std::bad_alloc&) {
    }
  }
}

runtime::TrySend SheetQueue::try_send(FramePtr frame) {
  std::lock_guard lock(mutex_);
  // Checked before the capacity, so a queue that is both closed and full reports closed.
  if (closed_) return runtime::TrySend::closed;
  if (frames_.size() >= capacity_) return runtime::TrySend::full;
  frames_.push_back(std::move(frame));
  ready_.notify_one();
  return runtime::TrySend::sent;
}

void SheetQueue::close() {
  std::lock_guard lock(mutex_);
  // Frames already queued stay; receive_for hands them out before it reports Closed.
  closed_ = true;
  ready_.notify_all();
}

std::variant<FramePtr, SheetQueue::Timeout, SheetQueue::Closed> SheetQueue::receive_for(
    std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  if (!ready_.wait_for(lock, limit, [&] { return !frames_.empty() || closed_; })) return Timeout{};
  if (frames_.empty()) return Closed{};
  FramePtr frame = std::move(frames_.front());
  frames_.pop_front();
  return frame;
}

Result<std::uint64_t> run_contact_sheet_worker(SheetQueue& queue, double threshold, const std::string& path,
                                               std::stop_token stopping) {
  // Closes the queue on each way out, early failures included, so the capture's next try_send
  // learns that the worker is gone.
  struct CloseOnExit {
    SheetQueue& queue;
    ~CloseOnExit() { queue.close(); }
  } closing{queue};
  ContactSheetCollector collector(threshold);
  std::uint64_t processed = 0;
  std::chrono::steady_clock::duration max_lag{};
  while (true) {
    auto next = queue.receive_for(kQueueWait);
    if (std::holds_alternative<SheetQueue::Timeout>(next)) {
      // The capture can no longer run to close the queue.
      if (stopping.stop_requested()) break;
      // Nothing came for 250 ms, so the burst is over; committing it now lets the renderer draw
      // while the worker waits.
      collector.flush_pending();
      continue;
    }
    if (std::holds_alternative<SheetQueue::Closed>(next)) break;
    const FramePtr& frame = std::get<FramePtr>(next);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(frame->elapsed).count();
    collector.add_frame(frame->data, ms < 0 ? 0 : std::uint64_t(ms));
    ++processed;
    // Measured after the analysis, so it includes the time spent in the queue as well as the time
    // spent on the frame.
    const auto lag = std::chrono::steady_clock::now() - frame->captured_at;
    max_lag = std::max(max_lag, lag);
    // Returns before write_contact_sheet, so no sheet is written in this case.
    if (lag > kAnalysisLagLimit) return fail("Contact sheet analysis fell more than 500 ms behind capture");
  }
  // Blocks until the renderer has drawn its remaining jobs.
  auto cells = collector.finish();
  if (env::present("CORVANE_DEBUG"))
    std::fprintf(stderr, "[contact-sheet] processed=%llu max_analysis_lag_ms=%.3f rendered_cells=%zu\n",
                 static_cast<unsigned long long>(processed),
                 std::chrono::duration<double, std::milli>(max_lag).count(), cells.size());
  if (auto written = write_contact_sheet(path, cells); !written) return fail(std::move(written.error()));
  return std::uint64_t(cells.size());
}

}  // namespace corvane::recording
