#pragma once
// Images as 8-bit RGBA pixels: decoding PNG and JPEG files (the format read
// from the content), encoding PNG and JPEG, and scaling. Palette, grey, 16-bit and alpha-less
// images are expanded to RGBA8; no colour or gamma conversion is applied.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cli/src/util/result.hpp"

namespace corvane::image {

// Row by row, 4 bytes a pixel, no padding.
struct Rgba {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;

  bool operator==(const Rgba&) const = default;
};

// Larger images are refused before their pixels are allocated.
inline constexpr std::uint64_t kMaxPixels = std::uint64_t(1) << 28;

// Fails with "Unsupported image format", "Image too large: {}x{}" or the
// library's message.
Result<Rgba> decode(std::string_view bytes);

// PNG, 8-bit RGBA. Fails with the library's message or "Image buffer does not
// match its size".
Result<std::string> encode_png(const Rgba& image);

// Baseline JPEG at `quality` (0 to 100, clamped); alpha is dropped. Fails
// with the library's message or "Image buffer does not match its size".
Result<std::string> encode_jpeg(const Rgba& image, int quality);

// The image scaled to `width` by `height` (each at least 1) with a linear
// (triangle) filter.
Rgba resize(const Rgba& image, std::uint32_t width, std::uint32_t height);

}  // namespace corvane::image
