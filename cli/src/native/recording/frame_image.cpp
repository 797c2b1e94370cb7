/*
 * Decodes PNG frames into RGB pixels, at full size or averaged down to at most 320 columns.
 * FrameDecoder::rows does the decoding and reports through two callbacks, first the size and then
 * the rows from the top down; analyse and full differ in what they do with them. 8-bit RGB and
 * RGBA without interlacing are inflated and unfiltered in one pass, while other input goes to
 * image::decode. BoxReducer sums rows as they arrive, so an analysis needs no full-size RGB copy.
 */
#include "cli/src/native/recording/frame_image.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <zlib.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "cli/src/util/image.hpp"

namespace corvane::recording {

namespace {

constexpr std::uint32_t kAnalysisWidth = 320;
constexpr std::string_view kSignature = "\x89PNG\r\n\x1a\n";

// PNG integers are big-endian. Reading through unsigned char keeps bytes above 127 from being
// sign-extended.
std::uint32_t be32(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return std::uint32_t(u[0]) << 24 | std::uint32_t(u[1]) << 16 | std::uint32_t(u[2]) << 8 | u[3];
}

// Half away from zero, at least 1.
std::uint32_t analysis_height(std::uint32_t height, std::uint32_t width, std::uint32_t target_width) {
  // A width of 0 counts as 1, to avoid dividing by zero. 1280x720 at a target width of 320 gives
  // 720 * 320 / 1280 = 180.
  const double w = width == 0 ? 1.0 : double(width);
  return std::max<std::uint32_t>(1, std::uint32_t(std::round(double(height) * target_width / w)));
}

// PNG's Paeth predictor: of left, above and upper left, the one nearest to a + b - c. The order in
// a tie, a then b then c, is part of the format. For 10, 20 and 15 the estimate is 15, the
// distances are 5, 5 and 0, and c is returned.
std::uint8_t paeth(int a, int b, int c) {
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return std::uint8_t(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// Undoes one row's filter in place; `prior` is the unfiltered row above (zeros
// for the first).
bool unfilter(std::uint8_t filter, std::uint8_t* __restrict row, const std::uint8_t* __restrict prior, std::size_t n,
              std::size_t bpp) {
  // Sums wrap modulo 256, as the format requires. Filters 1, 3 and 4 must run from left to right,
  // because they read the restored byte one pixel back. An unknown filter number returns false,
  // which rows turns into an error.
  switch (filter) {
    case 0: return true;
    case 1:
      for (std::size_t i = bpp; i < n; ++i) row[i] = std::uint8_t(row[i] + row[i - bpp]);
      return true;
    case 2: {
      // The browser's filter on every row: 16 bytes at a time.
      using Bytes16 = std::uint8_t __attribute__((vector_size(16)));
      std::size_t i = 0;
      for (; i + 16 <= n; i += 16) {
        // Copied through memcpy because the rows have no 16-byte alignment: each starts after a
        // filter byte.
        Bytes16 a, b;
        std::memcpy(&a, row + i, 16);
        std::memcpy(&b, prior + i, 16);
        a += b;
        std::memcpy(row + i, &a, 16);
      }
      for (; i < n; ++i) row[i] = std::uint8_t(row[i] + prior[i]);
      return true;
    }
    case 3:
      // The first pixel has no left neighbour, which counts as 0, so the average is half the byte
      // above.
      for (std::size_t i = 0; i < bpp; ++i) row[i] = std::uint8_t(row[i] + prior[i] / 2);
      for (std::size_t i = bpp; i < n; ++i) row[i] = std::uint8_t(row[i] + (row[i - bpp] + prior[i]) / 2);
      return true;
    case 4:
      // With left and upper left at 0 the predictor is simply the byte above.
      for (std::size_t i = 0; i < bpp; ++i) row[i] = std::uint8_t(row[i] + prior[i]);
      for (std::size_t i = bpp; i < n; ++i) row[i] = std::uint8_t(row[i] + paeth(row[i - bpp], prior[i], prior[i - bpp]));
      return true;
    default: return false;
  }
}

// Frees zlib's state on every way out of rows; `open` is set only after inflateInit2 has
// succeeded.
struct Inflater {
  z_stream stream{};
  bool open = false;
  ~Inflater() {
    if (open) inflateEnd(&stream);
  }
};

}  // namespace

BoxReducer::BoxReducer(std::uint32_t width, std::uint32_t height) : width_(width), height_(height) {
  // Narrower pictures keep their width instead of being enlarged.
  const std::uint32_t tw = width == 0 ? 1 : std::min(width, kAnalysisWidth);
  const std::uint32_t th = analysis_height(height, width, tw);
  out_ = RgbImage{tw, th, std::vector<std::uint8_t>(std::size_t(tw) * th * 3)};
  column_count_.assign(tw, 0);
  // Counts the source columns behind each target column. At a width of 1000, columns 0 to 3 go to
  // target 0 and 4 to 6 to target 1, so the counts are 4 and 3. The columns of one target are
  // adjacent, which lets flush_row walk the sums once.
  for (std::uint32_t x = 0; x < width; ++x) ++column_count_[std::size_t(x) * tw / width];
}

// Turns the pending sums into averages and clears them. With no pending rows it does nothing, so
// callers need not check.
void BoxReducer::flush_row() {
  if (rows_in_target_ == 0) return;
  std::uint8_t* out = &out_.pixels[std::size_t(target_row_) * out_.width * 3];
  const std::uint32_t* acc = acc_.data();
  for (std::uint32_t t = 0; t < out_.width; ++t, out += 3) {
    std::uint32_t r = 0, g = 0, b = 0;
    // `acc` runs on from one target column to the next; stepping by channels_ passes over the
    // alpha of RGBA rows.
    for (std::uint32_t k = 0; k < column_count_[t]; ++k, acc += channels_) r += acc[0], g += acc[1], b += acc[2];
    const std::uint32_t count = column_count_[t] * rows_in_target_;
    if (count == 0) continue;
    // Adding half the count rounds to the nearest value: a sum of 1003 over 4 pixels gives 1005 /
    // 4 = 251, where plain division gives 250.
    out[0] = std::uint8_t((r + count / 2) / count);
    out[1] = std::uint8_t((g + count / 2) / count);
    out[2] = std::uint8_t((b + count / 2) / count);
  }
  std::ranges::fill(acc_, 0);
  rows_in_target_ = 0;
}

// Rows must come from the top down: a target row is written out when a row of another one arrives,
// and going back would overwrite its average. `row` must hold width_ * channels bytes.
void BoxReducer::add_row(std::uint32_t y, const std::uint8_t* row, std::uint32_t channels) {
  // With 720 rows reduced to 180, rows 0 to 3 fall into target 0 and row 4 starts target 1.
  const std::uint32_t target = std::uint32_t(std::size_t(y) * out_.height / height_);
  if (target != target_row_) {
    flush_row();
    target_row_ = target;
  }
  // The layout of the sums depends on the channel count, so pending rows are flushed under the old
  // one first.
  if (channels != channels_) {
    flush_row();
    channels_ = channels;
    acc_.assign(std::size_t(width_) * channels, 0);
  }
  ++rows_in_target_;
  // The rows of one target row are summed byte by byte; the columns are
  // gathered when the target row is complete.
  std::uint32_t* acc = acc_.data();
  const std::size_t n = acc_.size();
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= n; i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
    // Interleaving with zeros widens the 16 bytes to 32-bit values in their original order, four
    // to a register. The plain loop below takes the remaining bytes, or the whole row without
    // SSE2.
    const __m128i low = _mm_unpacklo_epi8(bytes, zero), high = _mm_unpackhi_epi8(bytes, zero);
    const __m128i parts[4] = {_mm_unpacklo_epi16(low, zero), _mm_unpackhi_epi16(low, zero),
                              _mm_unpacklo_epi16(high, zero), _mm_unpackhi_epi16(high, zero)};
    for (int k = 0; k < 4; ++k) {
      auto* to = reinterpret_cast<__m128i*>(acc + i + 4 * k);
      _mm_storeu_si128(to, _mm_add_epi32(_mm_loadu_si128(to), parts[k]));
    }
  }
#endif
  for (; i < n; ++i) acc[i] += row[i];
}

// No later row comes to flush the last target row, so it is done here. The picture is moved out,
// which leaves the reducer spent.
RgbImage BoxReducer::finish() {
  flush_row();
  return std::move(out_);
}

// Calls `start` once before the first row. A failure can come after rows were handed on, so
// callers must discard their output then. The row pointers lead into decoding buffers, so `row`
// has to copy what it keeps.
template <class Start, class Row>
Result<void> FrameDecoder::rows(std::string_view png, Start&& start, Row&& row) {
  // The general decoder for everything but 8-bit RGB or RGBA without interlacing.
  auto general = [&]() -> Result<void> {
    auto decoded = image::decode(png);
    if (!decoded) return fail(std::move(decoded.error()));
    start(decoded->width, decoded->height);
    for (std::uint32_t y = 0; y < decoded->height; ++y)
      row(y, decoded->pixels.data() + std::size_t(y) * decoded->width * 4, 4u);
    return {};
  };
  // Signature, chunk length and type, 13 bytes of IHDR and its CRC make 33 bytes; they must be
  // present before a field is read.
  if (!png.starts_with(kSignature) || png.size() < kSignature.size() + 8 + 13 + 4 ||
      png.substr(kSignature.size() + 4, 4) != "IHDR" || be32(png.data() + kSignature.size()) != 13)
    return general();
  const char* ihdr = png.data() + kSignature.size() + 8;
  const std::uint32_t width = be32(ihdr), height = be32(ihdr + 4);
  const auto depth = std::uint8_t(ihdr[8]), colour = std::uint8_t(ihdr[9]);
  // Colour types 2 and 6 are RGB and RGBA. The size is checked before the buffer is allocated,
  // with the product taken in 64 bits.
  if (depth != 8 || (colour != 2 && colour != 6) || ihdr[10] != 0 || ihdr[11] != 0 || ihdr[12] != 0 || width == 0 ||
      height == 0 || std::uint64_t(width) * height > image::kMaxPixels)
    return general();
  const std::size_t bpp = colour == 2 ? 3 : 4;
  // Each row is preceded by its filter byte: 1280 RGB pixels take 3,841 bytes.
  const std::size_t stride = std::size_t(width) * bpp + 1;
  // Must not be resized again while decoding: next_out and `prior` point into it.
  inflated_.resize(stride * height);

  // Raw inflation after the two-byte zlib header: the stream's Adler-32 sum
  // is not checked (a fifth of the decoding time otherwise).
  Inflater inflater;
  if (inflateInit2(&inflater.stream, -MAX_WBITS) != Z_OK) return fail("Failed to start inflating the PNG data");
  // Header bytes still to skip, counted because the two may be split between IDAT chunks.
  std::size_t header = 2;
  inflater.open = true;
  // Rows are unfiltered and handed on as they come out, while in cache.
  start(width, height);
  const std::vector<std::uint8_t> above_first(stride - 1, 0);
  const std::uint8_t* prior = above_first.data();
  std::uint32_t ready = 0;
  // Restores and hands on the rows that are complete so far. Changing output in place does not
  // disturb later back references, since zlib keeps a window of its own between calls. `prior`
  // moves to the restored row, which the next row's filter needs.
  auto hand_on = [&]() -> bool {
    const std::size_t produced = std::size_t(inflater.stream.next_out - inflated_.data());
    for (; ready < height && (std::size_t(ready) + 1) * stride <= produced; ++ready) {
      std::uint8_t* line = inflated_.data() + std::size_t(ready) * stride;
      if (!unfilter(line[0], line + 1, prior, stride - 1, bpp)) return false;
      row(ready, line + 1, std::uint32_t(bpp));
      prior = line + 1;
    }
    return true;
  };
  constexpr std::size_t kChunk = 64 * 1024;
  inflater.stream.next_out = inflated_.data();
  bool ended = false;
  std::size_t at = kSignature.size() + 8 + 13 + 4;
  while (!ended && at + 12 <= png.size()) {
    const std::uint32_t length = be32(png.data() + at);
    // The loop condition leaves at least 12 bytes for length, type and CRC, so the subtraction
    // cannot wrap.
    if (length > png.size() - at - 12) return fail("Unexpected end of PNG data");
    const std::string_view type = png.substr(at + 4, 4);
    if (type == "IEND") break;
    if (type == "IDAT") {
      const char* data = png.data() + at + 8;
      std::uint32_t size = length;
      for (; header > 0 && size > 0; --header, --size, ++data) {
        // CMF: deflate with a window of at most 32 KiB; FLG: no preset dictionary.
        if (header == 2 && ((std::uint8_t(*data) & 0x0F) != 8 || (std::uint8_t(*data) >> 4) > 7))
          return fail("Invalid PNG image data");
        if (header == 1 && (std::uint8_t(*data) & 0x20)) return fail("Invalid PNG image data");
      }
      inflater.stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
      inflater.stream.avail_in = size;
      while (inflater.stream.avail_in > 0) {
        const std::size_t left = inflated_.size() - std::size_t(inflater.stream.next_out - inflated_.data());
        // Data past the picture's last row is ignored, as the general decoder does.
        if (left == 0) {
          ended = true;
          break;
        }
        // At most 64 KiB come out per call, about 17 rows of 3,841 bytes, so that hand_on gets
        // them soon after they are written.
        inflater.stream.avail_out = uInt(std::min(left, kChunk));
        const int status = inflate(&inflater.stream, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END)
          return fail(inflater.stream.msg ? inflater.stream.msg : "Invalid PNG image data");
        if (!hand_on()) return fail("bad adaptive filter value");
        if (status == Z_STREAM_END) {
          ended = true;
          break;
        }
      }
    }
    at += std::size_t(length) + 12;
  }
  // Reached when the chunks or the compressed stream end before the last row is complete.
  if (ready < height) return fail("Not enough image data");
  return {};
}

Result<FrameAnalysis> FrameDecoder::analyse(std::string_view png) {
  // Created in the first callback, when the size is known. rows does not succeed without having
  // called it, so finish() below has a reducer.
  std::optional<BoxReducer> reducer;
  FrameAnalysis out;
  auto decoded = rows(
      png,
      [&](std::uint32_t w, std::uint32_t h) {
        out.width = w, out.height = h;
        reducer.emplace(w, h);
      },
      [&](std::uint32_t y, const std::uint8_t* line, std::uint32_t channels) { reducer->add_row(y, line, channels); });
  if (!decoded) return fail(std::move(decoded.error()));
  out.analysis = reducer->finish();
  return out;
}

Result<RgbImage> FrameDecoder::full(std::string_view png) {
  RgbImage out;
  auto decoded = rows(
      png,
      [&](std::uint32_t w, std::uint32_t h) {
        out.width = w, out.height = h;
        out.pixels.resize(std::size_t(w) * h * 3);
      },
      [&](std::uint32_t y, const std::uint8_t* line, std::uint32_t channels) {
        std::uint8_t* to = out.pixels.data() + std::size_t(y) * out.width * 3;
        // RGB rows already have the output's layout; RGBA rows lose their alpha without blending.
        if (channels == 3) {
          std::memcpy(to, line, std::size_t(out.width) * 3);
          return;
        }
        for (std::uint32_t x = 0; x < out.width; ++x, to += 3, line += channels) to[0] = line[0], to[1] = line[1], to[2] = line[2];
      });
  if (!decoded) return fail(std::move(decoded.error()));
  return out;
}

}  // namespace corvane::recording
