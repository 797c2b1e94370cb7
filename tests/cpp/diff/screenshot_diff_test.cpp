#include "cli/src/native/diff/screenshot_diff.hpp"

#include <gtest/gtest.h>

#include "cli/src/util/image.hpp"

namespace corvane::diff {
namespace {

using Pixel = std::array<std::uint8_t, 4>;

image::Rgba filled(std::uint32_t width, std::uint32_t height, Pixel pixel) {
  image::Rgba picture{width, height, {}};
  for (std::uint32_t i = 0; i < width * height; ++i) picture.pixels.insert(picture.pixels.end(), pixel.begin(), pixel.end());
  return picture;
}

std::string png(const image::Rgba& picture) { return *image::encode_png(picture); }

struct PixelCase {
  const char* name;
  Pixel baseline, current;
  double threshold;
  bool counted;
};

TEST(ScreenshotDiff, ThresholdIsAShareOfTheLargestRgbDistance) {
  const PixelCase cases[] = {
      {"identical", {10, 20, 30, 255}, {10, 20, 30, 255}, 0.1, false},
      {"alpha only", {10, 20, 30, 255}, {10, 20, 30, 0}, 0.0, false},
      {"red by 44 under the default", {100, 0, 0, 255}, {144, 0, 0, 255}, 0.1, false},
      {"red by 45 over the default", {100, 0, 0, 255}, {145, 0, 0, 255}, 0.1, true},
      {"any change at zero", {100, 0, 0, 255}, {101, 0, 0, 255}, 0.0, true},
      {"identical under a negative threshold", {5, 5, 5, 255}, {5, 5, 5, 255}, -0.01, true},
      {"black and white at one", {0, 0, 0, 255}, {255, 255, 255, 255}, 1.0, true},
      {"almost black and white at one", {1, 0, 0, 255}, {255, 255, 255, 255}, 1.0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = diff_screenshot(png(filled(4, 3, c.baseline)), png(filled(4, 3, c.current)), c.threshold);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->total_pixels, 12u);
    EXPECT_EQ(result->different_pixels, c.counted ? 12u : 0u);
    EXPECT_EQ(result->matched, !c.counted);
    EXPECT_DOUBLE_EQ(result->mismatch_percentage, c.counted ? 100.0 : 0.0);
    EXPECT_EQ(result->diff_png.has_value(), c.counted);
    EXPECT_FALSE(result->dimension_mismatch);
  }
}

TEST(ScreenshotDiff, DiffImageIsRedOverDarkGreyBaseline) {
  image::Rgba before = filled(10, 10, {255, 255, 255, 255});
  for (int i = 0; i < 10; ++i) before.pixels[i * 4] = before.pixels[i * 4 + 1] = before.pixels[i * 4 + 2] = 0;  // black top row
  image::Rgba after = before;
  after.pixels[55 * 4 + 2] = 0;  // one white pixel loses its blue
  auto result = diff_screenshot(png(before), png(after), 0.1);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->different_pixels, 1u);
  EXPECT_DOUBLE_EQ(result->mismatch_percentage, 1.0);
  ASSERT_TRUE(result->diff_png);
  auto marked = image::decode(*result->diff_png);
  ASSERT_TRUE(marked) << marked.error();
  auto at = [&](int index) { return Pixel{marked->pixels[index * 4], marked->pixels[index * 4 + 1],
                                          marked->pixels[index * 4 + 2], marked->pixels[index * 4 + 3]}; };
  EXPECT_EQ(at(55), (Pixel{255, 0, 0, 255}));
  EXPECT_EQ(at(3), (Pixel{0, 0, 0, 255}));
  EXPECT_EQ(at(20), (Pixel{76, 76, 76, 255}));
}

TEST(ScreenshotDiff, SizesThatDifferCountTheBaselineAreaWithoutAnImage) {
  auto result = diff_screenshot(png(filled(8, 4, {1, 1, 1, 255})), png(filled(8, 5, {1, 1, 1, 255})), 0.1);
  ASSERT_TRUE(result) << result.error();
  EXPECT_FALSE(result->matched);
  EXPECT_EQ(result->total_pixels, 32u);
  EXPECT_EQ(result->different_pixels, 32u);
  EXPECT_DOUBLE_EQ(result->mismatch_percentage, 100.0);
  EXPECT_FALSE(result->diff_png);
  EXPECT_EQ(*result->dimension_mismatch,
            (json::Json{{"expected", {{"width", 8}, {"height", 4}}}, {"actual", {{"width", 8}, {"height", 5}}}}));
}

TEST(ScreenshotDiff, UndecodableInputsSayWhichSide) {
  const std::string good = png(filled(1, 1, {0, 0, 0, 255}));
  auto baseline = diff_screenshot("not an image", good, 0.1);
  ASSERT_FALSE(baseline);
  EXPECT_EQ(baseline.error(), "Failed to decode baseline image: Unsupported image format");
  auto current = diff_screenshot(good, "\x89PNG\r\n\x1a\n", 0.1);
  ASSERT_FALSE(current);
  EXPECT_TRUE(current.error().starts_with("Failed to decode current image: ")) << current.error();
}

}  // namespace
}  // namespace corvane::diff
