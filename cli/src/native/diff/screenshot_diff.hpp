#pragma once
// Pixel comparison of two encoded pictures (PNG or JPEG): how many pixels
// moved further in colour than a tolerance, and a diff picture with those
// pixels red over a darkened grey copy of the baseline.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cli/src/util/json.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::diff {

struct ScreenshotDiffResult {
  std::optional<std::string> diff_png;  // only when some pixel differs and the sizes agree
  // {expected: {width, height}, actual: {width, height}} when the sizes differ
  std::optional<json::Json> dimension_mismatch;
  std::uint64_t total_pixels = 0;  // the baseline's width x height
  std::uint64_t different_pixels = 0;
  double mismatch_percentage = 0;
  bool matched = false;
};

// `threshold` is a share of the largest RGB distance (255 x sqrt 3); a pixel
// counts when its RGB distance is strictly above it (alpha is ignored).
// Fails with "Failed to decode baseline image: {}", "Failed to decode
// current image: {}" or "Failed to encode diff image: {}".
Result<ScreenshotDiffResult> diff_screenshot(std::string_view baseline, std::string_view current, double threshold);

}  // namespace corvane::diff
