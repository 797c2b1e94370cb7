/*
 * Builds small PNG and JPEG files in memory with zlib and libjpeg, feeds them to the decoder and
 * compares the resulting RGBA bytes with values worked out by hand. The encoders are checked the
 * other way round: a picture is encoded, decoded again with the same decoder and compared, exactly
 * for PNG and within limits for JPEG. Resizing is checked on a two-coloured picture, and a SipHash
 * check with a published vector sits at the end. Decoders and encoders return either a value or an
 * error text, so success is asserted before a result is dereferenced.
 */
#include "cli/src/util/image.hpp"

#include <gtest/gtest.h>

#include <jpeglib.h>
#include <zlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cli/src/util/siphash.hpp"

namespace corvane::image {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Appends the value with its highest byte first, as PNG stores integers: 258 becomes 00 00 01 02.
// The shift must be signed, because the loop ends when it drops from 0 to -8.
void put32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
}

void chunk(std::string& out, std::string_view type, std::string_view data) {
  // The length field counts the data alone, while the checksum below covers the type and the data.
  // That is why the two are joined into one body first.
  put32(out, static_cast<std::uint32_t>(data.size()));
  std::string body = std::string(type) + std::string(data);
  out += body;
  put32(out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
}

// A PNG of one colour type and depth with the rows given as raw samples
// (filter 0 is added), plus an optional palette and transparency chunk.
std::string png_file(std::uint32_t width, std::uint32_t height, int depth, int colour, const std::vector<Bytes>& rows,
                     const Bytes& palette = {}, const Bytes& transparency = {}) {
  std::string out = "\x89PNG\r\n\x1a\n";
  std::string header;
  put32(header, width);
  put32(header, height);
  // Completes the 13 bytes of IHDR after width and height. The three zeros select the standard
  // compression and filter methods and no interlacing; the brace list appends them as real bytes,
  // where a C string would stop at the first zero.
  header += {static_cast<char>(depth), static_cast<char>(colour), 0, 0, 0};
  chunk(out, "IHDR", header);
  // PNG wants the palette before the transparency chunk, and both before the image data, so this
  // order matters.
  if (!palette.empty()) chunk(out, "PLTE", std::string(palette.begin(), palette.end()));
  if (!transparency.empty()) chunk(out, "tRNS", std::string(transparency.begin(), transparency.end()));
  std::string raw;
  for (const Bytes& row : rows) {
    raw.push_back(0);
    raw.append(row.begin(), row.end());
  }
  // compress() takes the buffer's capacity in size and leaves the packed length there. The buffer
  // therefore starts at the worst-case size and is cut afterwards, or IDAT would end in stray
  // zeros.
  uLongf size = compressBound(raw.size());
  std::string packed(size, '\0');
  compress(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()), raw.size());
  packed.resize(size);
  chunk(out, "IDAT", packed);
  chunk(out, "IEND", "");
  return out;
}

struct PngCase {
  const char* name;
  std::string file;
  Bytes rgba;
};

TEST(ImageDecode, PngKindsExpandToRgba8) {
  // Samples are scaled, not just copied. One-bit grey 101 gives 255, 0, 255, and a 16-bit sample
  // is rounded to 8 bits: 0x00ff becomes 1, where keeping the high byte would give 0. The packed
  // byte 00011011 holds the palette indices 0, 1, 2, 3. A tRNS chunk shorter than the palette
  // leaves the remaining entries opaque, and for RGB it names one colour in 16-bit samples that
  // turns fully transparent.
  const PngCase cases[] = {
      {"rgba 8", png_file(2, 1, 8, 6, {{1, 2, 3, 4, 5, 6, 7, 8}}), {1, 2, 3, 4, 5, 6, 7, 8}},
      {"rgb 8", png_file(2, 1, 8, 2, {{10, 20, 30, 40, 50, 60}}), {10, 20, 30, 255, 40, 50, 60, 255}},
      {"grey 8", png_file(2, 1, 8, 0, {{0, 200}}), {0, 0, 0, 255, 200, 200, 200, 255}},
      {"grey 1", png_file(3, 1, 1, 0, {{0b10100000}}), {255, 255, 255, 255, 0, 0, 0, 255, 255, 255, 255, 255}},
      {"grey alpha 8", png_file(1, 1, 8, 4, {{90, 17}}), {90, 90, 90, 17}},
      {"grey 16", png_file(2, 1, 16, 0, {{0xff, 0xff, 0x80, 0x00}}), {255, 255, 255, 255, 128, 128, 128, 255}},
      {"rgba 16", png_file(1, 1, 16, 6, {{0x12, 0x34, 0x00, 0x00, 0xff, 0xff, 0x00, 0xff}}), {18, 0, 255, 1}},
      {"palette 2", png_file(4, 1, 2, 3, {{0b00011011}}, {9, 8, 7, 1, 2, 3, 250, 251, 252, 0, 0, 0}),
       {9, 8, 7, 255, 1, 2, 3, 255, 250, 251, 252, 255, 0, 0, 0, 255}},
      {"palette with tRNS", png_file(2, 1, 8, 3, {{0, 1}}, {9, 8, 7, 1, 2, 3}, {100}), {9, 8, 7, 100, 1, 2, 3, 255}},
      {"rgb with tRNS colour", png_file(2, 1, 8, 2, {{1, 2, 3, 4, 5, 6}}, {}, {0, 1, 0, 2, 0, 3}),
       {1, 2, 3, 0, 4, 5, 6, 255}},
      {"two rows", png_file(1, 2, 8, 0, {{7}, {8}}), {7, 7, 7, 255, 8, 8, 8, 255}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = decode(c.file);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->width * decoded->height * 4, c.rgba.size());
    EXPECT_EQ(decoded->pixels, c.rgba);
  }
}

TEST(ImageDecode, BrokenInputFailsWithAMessage) {
  const std::string good = png_file(2, 2, 8, 2, {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}});
  std::string bad_crc = good;
  // The signature takes 8 bytes, the chunk's length and type 8 and its data 13, so the stored
  // checksum starts at offset 29 and this flips a bit in its second byte.
  bad_crc[30] ^= 1;  // inside IHDR
  const struct {
    const char* name;
    std::string bytes;
    // An empty message asks only for some error text. The oversized picture has no rows at all, so
    // its message has to come from the dimensions in the header.
    std::string message;
  } cases[] = {
      {"empty", "", "Unsupported image format"},
      {"text", "hello", "Unsupported image format"},
      {"png cut short", good.substr(0, 40), ""},
      {"png signature only", good.substr(0, 8), ""},
      {"bad header crc", bad_crc, ""},
      {"too large", png_file(1u << 15, 1u << 15, 8, 0, {}), "Image too large: 32768x32768"},
      {"jpeg cut short", "\xff\xd8\xff\xe0", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = decode(c.bytes);
    ASSERT_FALSE(decoded);
    EXPECT_FALSE(decoded.error().empty());
    if (!c.message.empty()) { EXPECT_EQ(decoded.error(), c.message); }
  }
}

// Compresses a picture in which every pixel is the same, so that the lossy result can be compared
// with one expected colour. The pixel must hold as many samples as components says.
std::string jpeg_file(int width, int height, int components, J_COLOR_SPACE space, const Bytes& pixel) {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  // The error handler has to be in place before the compressor is created, since creation can
  // already report errors through it.
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // With a null buffer libjpeg allocates the output itself and may replace it as it grows. Pointer
  // and size are final only after jpeg_finish_compress, and the memory is then the caller's to
  // free.
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = width;
  info.image_height = height;
  info.input_components = components;
  info.in_color_space = space;
  // The defaults depend on the input colour space, so that field is set first.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 95, TRUE);
  jpeg_start_compress(&info, TRUE);
  Bytes row;
  for (int x = 0; x < width; ++x) row.insert(row.end(), pixel.begin(), pixel.end());
  // libjpeg advances next_scanline itself, and the same row is handed over until the height is
  // reached.
  while (info.next_scanline < info.image_height) {
    JSAMPROW at = row.data();
    jpeg_write_scanlines(&info, &at, 1);
  }
  jpeg_finish_compress(&info);
  std::string out(reinterpret_cast<char*>(buffer), size);
  jpeg_destroy_compress(&info);
  std::free(buffer);
  return out;
}

TEST(ImageDecode, JpegColourAndGreyBecomeOpaqueRgba) {
  const struct {
    const char* name;
    std::string file;
    Bytes expected;
  } cases[] = {
      {"colour", jpeg_file(16, 8, 3, JCS_RGB, {200, 40, 90}), {200, 40, 90, 255}},
      {"grey", jpeg_file(8, 8, 1, JCS_GRAYSCALE, {77}), {77, 77, 77, 255}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = decode(c.file);
    ASSERT_TRUE(decoded) << decoded.error();
    // Guards the loop below, which reads four bytes per pixel without further bounds checks.
    ASSERT_EQ(decoded->pixels.size(), std::size_t(decoded->width) * decoded->height * 4);
    for (std::size_t at = 0; at < decoded->pixels.size(); at += 4)
      for (int channel = 0; channel < 4; ++channel)
        ASSERT_NEAR(decoded->pixels[at + channel], c.expected[channel], 3) << "pixel " << at / 4;
  }
}

TEST(ImageEncode, PngRoundTripsAndRefusesAShortBuffer) {
  Rgba picture{3, 2, {}};
  // 3 x 2 pixels need 24 bytes, and 23 * 11 = 253 still fits a byte, so the values are all
  // different and a swapped channel or pixel would show.
  for (int i = 0; i < 24; ++i) picture.pixels.push_back(static_cast<std::uint8_t>(i * 11));
  auto encoded = encode_png(picture);
  ASSERT_TRUE(encoded) << encoded.error();
  auto decoded = decode(*encoded);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(*decoded, picture);

  // Leaves 23 bytes where the size calls for 24.
  picture.pixels.pop_back();
  auto refused = encode_png(picture);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Image buffer does not match its size");
}

// A picture whose left half is red and right half blue, opaque.
Rgba halves(std::uint32_t width, std::uint32_t height) {
  Rgba picture{width, height, {}};
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x)
      for (std::uint8_t c : x < width / 2 ? Bytes{255, 0, 0, 255} : Bytes{0, 0, 255, 255}) picture.pixels.push_back(c);
  return picture;
}

TEST(ImageEncode, JpegKeepsSizeAndColours) {
  auto encoded = encode_jpeg(halves(64, 16), 40);
  ASSERT_TRUE(encoded) << encoded.error();
  EXPECT_TRUE(encoded->starts_with("\xff\xd8\xff"));
  auto decoded = decode(*encoded);
  ASSERT_TRUE(decoded) << decoded.error();
  ASSERT_EQ(decoded->width, 64u);
  ASSERT_EQ(decoded->height, 16u);
  // Points at a pixel in row 8. Columns 8 and 56 lie 24 pixels from the colour edge at 32, away
  // from the blur that compression leaves there, and the limits allow for the low quality of 40.
  const auto at = [&](std::uint32_t x) { return &decoded->pixels[(8 * 64 + x) * 4]; };
  EXPECT_GT(at(8)[0], 200);
  EXPECT_LT(at(8)[2], 60);
  EXPECT_GT(at(56)[2], 200);
  EXPECT_LT(at(56)[0], 60);
  EXPECT_FALSE(encode_jpeg(Rgba{2, 2, Bytes(3)}, 40));
}

TEST(ImageResize, ScalesToTheSizeAskedFor) {
  const Rgba scaled = resize(halves(200, 40), 100, 20);
  ASSERT_EQ(scaled.width, 100u);
  ASSERT_EQ(scaled.height, 20u);
  ASSERT_EQ(scaled.pixels.size(), 100u * 20 * 4);
  EXPECT_EQ(Bytes(scaled.pixels.begin(), scaled.pixels.begin() + 4), (Bytes{255, 0, 0, 255}));
  EXPECT_EQ(Bytes(scaled.pixels.end() - 4, scaled.pixels.end()), (Bytes{0, 0, 255, 255}));
  // A requested size of zero still yields a picture one pixel wide.
  EXPECT_EQ(resize(halves(4, 4), 0, 0).width, 1u);
}

TEST(SipHash, ReferenceVectorInPieces) {
  // The reference key 00..0f and message 00..0e of the SipHash paper.
  std::string message;
  for (int i = 0; i < 15; ++i) message.push_back(static_cast<char>(i));
  const std::uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;
  // Splits at 0 and 15 make one write empty, while 7, 8 and 9 fall around the 8-byte word
  // boundary, where leftover bytes must be carried into the next write.
  for (std::size_t split : {0, 1, 7, 8, 9, 15}) {
    util::SipHasher<2, 4> hasher(k0, k1);
    hasher.write(message.data(), split);
    hasher.write(message.data() + split, message.size() - split);
    EXPECT_EQ(hasher.finish(), 0xa129ca6149be45e5ULL) << split;
  }
}

}  // namespace
}  // namespace corvane::image
