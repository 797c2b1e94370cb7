#include "cli/src/native/diff/screenshot_diff.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "cli/src/util/image.hpp"

namespace corvane::diff {
namespace {

using json::Json;

constexpr double kSqrt3 = 1.7320508075688772;

Json size_of(const image::Rgba& picture) { return Json{{"width", picture.width}, {"height", picture.height}}; }

std::uint8_t dark_grey(const std::uint8_t* pixel) {
  const unsigned mean = (unsigned(pixel[0]) + pixel[1] + pixel[2]) / 3;
  return static_cast<std::uint8_t>(std::clamp(mean * 0.3, 0.0, 255.0));
}

}  // namespace

Result<ScreenshotDiffResult> diff_screenshot(std::string_view baseline, std::string_view current, double threshold) {
  auto before = image::decode(baseline);
  if (!before) return fail(fmt::format("Failed to decode baseline image: {}", before.error()));
  auto after = image::decode(current);
  if (!after) return fail(fmt::format("Failed to decode current image: {}", after.error()));

  ScreenshotDiffResult result;
  result.total_pixels = std::uint64_t(before->width) * before->height;
  if (before->width != after->width || before->height != after->height) {
    result.dimension_mismatch = Json{{"expected", size_of(*before)}, {"actual", size_of(*after)}};
    result.different_pixels = result.total_pixels;
    result.mismatch_percentage = 100.0;
    return result;
  }

  const double limit = threshold * 255 * kSqrt3;
  image::Rgba marked{before->width, before->height, std::vector<std::uint8_t>(before->pixels.size())};
  const std::uint8_t* a = before->pixels.data();
  const std::uint8_t* b = after->pixels.data();
  std::uint8_t* out = marked.pixels.data();
  for (std::size_t at = 0; at < before->pixels.size(); at += 4) {
    const double dr = double(a[at]) - b[at], dg = double(a[at + 1]) - b[at + 1], db = double(a[at + 2]) - b[at + 2];
    if (std::sqrt(dr * dr + dg * dg + db * db) > limit) {
      ++result.different_pixels;
      out[at] = 255, out[at + 1] = 0, out[at + 2] = 0;
    } else {
      out[at] = out[at + 1] = out[at + 2] = dark_grey(a + at);
    }
    out[at + 3] = 255;
  }
  result.mismatch_percentage =
      result.total_pixels == 0 ? 0.0 : double(result.different_pixels) / double(result.total_pixels) * 100;
  result.matched = result.different_pixels == 0;
  if (result.matched) return result;
  auto encoded = image::encode_png(marked);
  if (!encoded) return fail(fmt::format("Failed to encode diff image: {}", encoded.error()));
  result.diff_png = std::move(*encoded);
  return result;
}

}  // namespace corvane::diff
