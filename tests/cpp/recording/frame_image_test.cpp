// The contact sheet's own frame decoding against the general image decoder:
// every PNG filter, RGB and RGBA, the shapes it hands on to the general
// decoder, broken files; the analysis reduction; the cell scaling against the
// general image scaling.

#include <png.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "cli/src/native/recording/contact_sheet.hpp"
#include "cli/src/native/recording/frame_image.hpp"
#include "cli/src/util/image.hpp"

namespace corvane::recording {
namespace {

// A picture with smooth runs, edges and noise, so that every filter has work.
std::uint8_t sample(std::uint32_t x, std::uint32_t y, int c) {
  // Unsigned arithmetic wraps without undefined behaviour, and the value depends on the arguments
  // alone, so repeated calls build the same picture.
  const std::uint32_t noise = (x * 73856093u) ^ (y * 19349663u) ^ (std::uint32_t(c) * 83492791u);
  // Noise fills the 7 by 5 tiles whose indices add up to a multiple of three: the tile at (0, 0)
  // is noisy, while the one starting at (7, 0) has sum 1 and gets the gradient.
  if ((x / 7 + y / 5) % 3 == 0) return std::uint8_t(noise >> 7);
  // The cast keeps the low eight bits, so the gradient wraps around at 256, and the extra 90 makes
  // a sharp edge between x = 40 and x = 41. For example, sample(8, 0, 1) is 8 * 2 + 0 + 0 = 16.
  return std::uint8_t(x * (c + 1) + y * 3 + (x > 40 ? 90 : 0));
}

// Collects libpng's output in memory. libpng hands over the file in several pieces, so put
// appends, and it finds its target through the io pointer given to png_set_write_fn.
struct PngOut {
  std::string bytes;
  static void put(png_structp png, png_bytep data, std::size_t n) {
    static_cast<PngOut*>(png_get_io_ptr(png))->bytes.append(reinterpret_cast<const char*>(data), n);
  }
  // Memory needs no flushing, but the function must exist: given a null one, libpng falls back to
  // a default that treats the io pointer as a FILE.
  static void flush(png_structp) {}
};

// The defaults describe an 8-bit RGB file without interlacing, so a test case names only the
// fields in which it differs.
struct Shape {
  int colour = PNG_COLOR_TYPE_RGB;
  int depth = 8;
  // Allowing the whole set lets libpng pick a filter row by row, while a single flag forces that
  // filter.
  int filters = PNG_ALL_FILTERS;
  int interlace = PNG_INTERLACE_NONE;
  int level = 6;
};

// The samples come from sample(), so two calls with the same size and shape hold the same pixels.
// The depth must be 8 or 16, since it is divided into whole bytes below.
std::string encode(std::uint32_t width, std::uint32_t height, const Shape& shape) {
  PngOut out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports errors by jumping back to this point, so a picture that cannot be encoded ends
  // the whole test program instead of showing up as a decoder failure.
  if (setjmp(png_jmpbuf(png))) std::abort();
  png_set_write_fn(png, &out, PngOut::put, PngOut::flush);
  png_set_IHDR(png, info, width, height, shape.depth, shape.colour, shape.interlace, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_filter(png, 0, shape.filters);
  png_set_compression_level(png, shape.level);
  std::vector<png_color> palette;
  // A palette image needs its PLTE chunk before any image data, so it is set before
  // png_write_info. With 256 entries, any 8-bit sample is a valid index. Entry 200 is (200, 55,
  // 120), as 200 * 7 = 1400 leaves 120 in a byte.
  if (shape.colour == PNG_COLOR_TYPE_PALETTE) {
    for (int i = 0; i < 256; ++i)
      palette.push_back({std::uint8_t(i), std::uint8_t(255 - i), std::uint8_t(i * 7)});
    png_set_PLTE(png, info, palette.data(), int(palette.size()));
  }
  png_write_info(png, info);
  // The count follows from the colour type set in the header: 3 for RGB, 4 for RGBA, 1 for palette
  // and grey.
  const int channels = png_get_channels(png, info);
  const int bytes_per_sample = shape.depth / 8;
  std::vector<std::uint8_t> pixels(std::size_t(width) * height * channels * bytes_per_sample);
  // Here c runs over the bytes of a pixel, not its channels: a 16-bit RGB pixel takes six samples.
  // In RGBA the alpha byte varies too, so a decoder that blended it into the colours would not
  // match.
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x)
      for (int c = 0; c < channels * bytes_per_sample; ++c)
        pixels[(std::size_t(y) * width * channels) * bytes_per_sample + std::size_t(x) * channels * bytes_per_sample +
               c] = sample(x, y, c);
  std::vector<png_bytep> rows(height);
  for (std::uint32_t y = 0; y < height; ++y)
    rows[y] = pixels.data() + std::size_t(y) * width * channels * bytes_per_sample;
  // Writes the whole picture from the row pointers, including the repeated passes that an
  // interlaced file needs, which is why the rows are all kept in memory.
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out.bytes;
}

// One chunk with its length and CRC.
std::string chunk(std::string_view type, std::string_view data) {
  // PNG stores its integers with the high byte first: 2 becomes 00 00 00 02.
  auto be = [](std::uint32_t v) {
    return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  };
  std::string body = std::string(type) + std::string(data);
  // The CRC covers the type and the data but not the length, so it is taken over body alone.
  return be(std::uint32_t(data.size())) + body +
         be(std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
}

// An 8-bit RGB PNG made of the given scanlines (filter byte included), the
// zlib stream split over `parts` IDAT chunks.
std::string hand_made(std::uint32_t width, std::uint32_t height, const std::string& scanlines, int parts = 1) {
  // The 13 bytes are width, height, depth, colour type, compression, filter method and
  // interlacing. The last three stay zero, which means the standard methods and no interlacing.
  std::string ihdr(13, '\0');
  for (int i = 0; i < 4; ++i) ihdr[i] = char(width >> (24 - 8 * i)), ihdr[4 + i] = char(height >> (24 - 8 * i));
  ihdr[8] = 8, ihdr[9] = 2;
  // compressBound gives the largest size the stream can take. compress then overwrites size with
  // the real one, and the string is cut to it so no padding lands in the IDAT data.
  uLongf size = compressBound(uLong(scanlines.size()));
  std::string packed(size, '\0');
  compress(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(scanlines.data()),
           uLong(scanlines.size()));
  packed.resize(size);
  std::string png = "\x89PNG\r\n\x1a\n" + chunk("IHDR", ihdr);
  // Rounding up keeps the number of chunks from exceeding parts: 20 bytes in 3 parts give a step
  // of 7 and chunks of 7, 7 and 6. substr shortens the last one.
  const std::size_t step = (packed.size() + parts - 1) / parts;
  for (std::size_t at = 0; at < packed.size(); at += step) png += chunk("IDAT", packed.substr(at, step));
  return png + chunk("IEND", "");
}

// What the general decoder makes of the bytes, as the sheet uses it.
struct Expected {
  RgbImage full;
  RgbImage analysis;
};
// Returns nothing when the general decoder refuses the bytes, so tests can compare acceptance as
// well as pixels. The analysis image is made from the four-channel picture, before alpha is
// removed.
std::optional<Expected> general(const std::string& png) {
  auto decoded = image::decode(png);
  if (!decoded) return std::nullopt;
  RgbImage rgba{decoded->width, decoded->height, decoded->pixels, 4};
  Expected out{{decoded->width, decoded->height, {}}, analysis_image(rgba)};
  // Copies three bytes out of four, so alpha is dropped rather than blended: (10, 20, 30, 128)
  // becomes (10, 20, 30).
  for (std::size_t i = 0; i < decoded->pixels.size(); i += 4)
    out.full.pixels.insert(out.full.pixels.end(), decoded->pixels.begin() + i, decoded->pixels.begin() + i + 3);
  return out;
}

TEST(FrameDecoding, MatchesTheGeneralDecoder) {
  struct Case {
    const char* name;
    std::uint32_t width, height;
    Shape shape;
  };
  const Case cases[] = {
      {"the browser's frames: RGB, Up on every row, fastest level", 1280, 720, {.filters = PNG_FILTER_UP, .level = 1}},
      {"no filter", 333, 77, {.filters = PNG_FILTER_NONE}},
      {"Sub", 333, 77, {.filters = PNG_FILTER_SUB}},
      {"Average", 333, 77, {.filters = PNG_FILTER_AVG}},
      {"Paeth", 333, 77, {.filters = PNG_FILTER_PAETH}},
      {"mixed filters, RGBA", 641, 3, {.colour = PNG_COLOR_TYPE_RGBA}},
      {"Paeth, RGBA", 97, 61, {.colour = PNG_COLOR_TYPE_RGBA, .filters = PNG_FILTER_PAETH}},
      {"narrower than the analysis width", 100, 50, {}},
      {"one pixel", 1, 1, {}},
      {"palette: the general decoder", 333, 77, {.colour = PNG_COLOR_TYPE_PALETTE}},
      {"grey: the general decoder", 333, 77, {.colour = PNG_COLOR_TYPE_GRAY}},
      {"16-bit: the general decoder", 333, 77, {.depth = 16}},
      {"interlaced: the general decoder", 333, 77, {.interlace = PNG_INTERLACE_ADAM7}},
  };
  FrameDecoder decoder;  // one decoder for all, as the worker keeps it
  for (const auto& c : cases) {
    const std::string png = encode(c.width, c.height, c.shape);
    auto expected = general(png);
    ASSERT_TRUE(expected) << c.name;
    // The first case is the largest, so the later ones run on a decoder that has already handled a
    // bigger picture. Data left over from it would show up as a pixel mismatch.
    auto analysed = decoder.analyse(png);
    ASSERT_TRUE(analysed) << c.name << ": " << analysed.error();
    EXPECT_EQ(analysed->width, c.width) << c.name;
    EXPECT_EQ(analysed->height, c.height) << c.name;
    EXPECT_EQ(analysed->analysis.width, expected->analysis.width) << c.name;
    EXPECT_EQ(analysed->analysis.height, expected->analysis.height) << c.name;
    EXPECT_TRUE(analysed->analysis.pixels == expected->analysis.pixels) << c.name;
    auto full = decoder.full(png);
    ASSERT_TRUE(full) << c.name;
    EXPECT_EQ(full->width, c.width) << c.name;
    EXPECT_EQ(full->channels, 3u) << c.name;
    EXPECT_TRUE(full->pixels == expected->full.pixels) << c.name;
  }
}

TEST(FrameDecoding, SplitStreamsAndBrokenFiles) {
  // 2x2 RGB: rows filtered None and Up.
  const std::string rows = std::string("\0", 1) + "\x10\x20\x30\x40\x50\x60" + std::string("\x02", 1) +
                           std::string("\x01\x01\x01\x02\x02\x02");
  // rows holds two scanlines of 1 + 6 bytes: the filter type, then two RGB pixels.
  const std::string whole = hand_made(2, 2, rows);
  const std::string split = hand_made(2, 2, rows, 3);
  const std::string png = encode(333, 77, {});
  struct Case {
    const char* name;
    std::string bytes;
    bool decodes;
  };
  // PNG defines filter types 0 to 4, so 5 must be refused. The short file declares two rows, but
  // its first 7 bytes of scanline data make only one.
  const Case cases[] = {
      {"one IDAT", whole, true},
      {"the stream over three IDAT chunks", split, true},
      {"cut inside the image data", png.substr(0, png.size() / 2), false},
      {"filter type 5", hand_made(2, 1, std::string("\x05", 1) + "\x10\x20\x30\x40\x50\x60"), false},
      {"a row short", hand_made(2, 2, rows.substr(0, 7)), false},
      {"not a PNG", "GIF89a", false},
  };
  FrameDecoder decoder;
  for (const auto& c : cases) {
    EXPECT_EQ(bool(general(c.bytes)), c.decodes) << c.name;
    auto analysed = decoder.analyse(c.bytes);
    EXPECT_EQ(bool(analysed), c.decodes) << c.name;
    auto full = decoder.full(c.bytes);
    // Fatal, because the pixels are read through full just below.
    ASSERT_EQ(bool(full), c.decodes) << c.name;
    if (c.decodes) {
      EXPECT_TRUE(full->pixels == general(c.bytes)->full.pixels) << c.name;
      // A row is 2 * 3 = 6 bytes, so index 6 is the red of the second row's first pixel.
      EXPECT_EQ(full->pixels[3 * 2], 0x11) << c.name;  // the Up row: 0x10 + 1
    }
  }
}

TEST(FrameDecoding, AnalysisIsTheRoundedMeanOfEachBlock) {
  // 640x2 reduces to 320x1: each target pixel is one 2x2 block.
  RgbImage rgb{640, 2, std::vector<std::uint8_t>(640 * 2 * 3)};
  // The fill makes alpha 255 throughout, and the loop below overwrites only the colour bytes.
  RgbImage rgba{640, 2, std::vector<std::uint8_t>(640 * 2 * 4, 255), 4};
  for (std::uint32_t y = 0; y < 2; ++y)
    for (std::uint32_t x = 0; x < 640; ++x)
      for (int c = 0; c < 3; ++c) {
        // The last term is the same for both columns of a block, so it acts as the block's base
        // value. The largest sum is 10 + 21 + 2 + 199 = 232, so nothing wraps and the expected
        // mean holds.
        const auto v = std::uint8_t((x % 2) * 10 + y * 21 + c + (x / 2) % 200);
        rgb.pixels[(y * 640 + x) * 3 + c] = v;
        rgba.pixels[(y * 640 + x) * 4 + c] = v;
      }
  const RgbImage from_rgb = analysis_image(rgb), from_rgba = analysis_image(rgba);
  ASSERT_EQ(from_rgb.width, 320u);
  ASSERT_EQ(from_rgb.height, 1u);
  for (std::uint32_t t = 0; t < 320; ++t)
    for (int c = 0; c < 3; ++c) {
      // (b + b+10 + b+21 + b+31) / 4 = b + 15.5, rounded up.
      EXPECT_EQ(from_rgb.pixels[t * 3 + c], std::uint8_t(c + t % 200 + 16)) << t;
    }
  EXPECT_TRUE(from_rgb.pixels == from_rgba.pixels);
}

TEST(CellScaling, WithinOneOfTheGeneralScaling) {
  struct Case {
    std::uint32_t width, height, to_width, to_height;
  };
  // The cases cover shrinking, enlarging and sources of a single row or pixel. Target heights keep
  // the proportions, rounded: 640 * 77 / 333 is 147.99, hence 148.
  const Case cases[] = {{1280, 720, 640, 360}, {64, 32, 640, 320}, {333, 77, 640, 148},
                        {1919, 1080, 640, 360}, {3, 1, 640, 213}, {1, 1, 640, 640}};
  for (const auto& c : cases) {
    RgbImage rgb{c.width, c.height, {}};
    image::Rgba rgba{c.width, c.height, {}};
    for (std::uint32_t y = 0; y < c.height; ++y)
      for (std::uint32_t x = 0; x < c.width; ++x) {
        for (int k = 0; k < 3; ++k) {
          rgb.pixels.push_back(sample(x, y, k));
          rgba.pixels.push_back(sample(x, y, k));
        }
        // Opaque alpha keeps transparency from influencing the general scaling's colours.
        rgba.pixels.push_back(255);
      }
    const RgbImage ours = scale_triangle(rgb, c.to_width, c.to_height);
    const image::Rgba theirs = image::resize(rgba, c.to_width, c.to_height);
    // Fatal, because the loop below indexes ours by the target size.
    ASSERT_EQ(ours.pixels.size(), std::size_t(c.to_width) * c.to_height * 3);
    // Holds the largest difference in any single colour channel, so one bad pixel cannot hide in
    // an average. The strides differ because the general result still carries alpha, which is not
    // compared.
    int worst = 0;
    for (std::size_t i = 0; i < std::size_t(c.to_width) * c.to_height; ++i)
      for (int k = 0; k < 3; ++k)
        worst = std::max(worst, std::abs(int(ours.pixels[i * 3 + k]) - int(theirs.pixels[i * 4 + k])));
    EXPECT_LE(worst, 1) << c.width << "x" << c.height << " to " << c.to_width << "x" << c.to_height;
  }
}

}  // namespace
}  // namespace corvane::recording
