// The contact sheet on small made-up frames: change boxes, captions, cell
// rendering, the grid, and the selection of cells from bursts of change.

#include <filesystem>

#include <gtest/gtest.h>

#include "cli/src/native/recording/contact_sheet.hpp"
#include "cli/src/util/file_read.hpp"
#include "cli/src/util/image.hpp"

namespace corvane::recording {
namespace {

RgbImage solid(std::uint32_t width, std::uint32_t height, std::uint8_t value) {
  return {width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 3, value)};
}

// Changes `count` pixels of the 8x8 block (col, row), row by row.
void touch_block(RgbImage& image, std::uint32_t col, std::uint32_t row, int count) {
  for (int i = 0; i < count; ++i) {
    const std::uint32_t x = col * 8 + i % 8, y = row * 8 + i / 8;
    image.pixels[(std::size_t(y) * image.width + x) * 3] ^= 0xFF;
  }
}

std::shared_ptr<const std::string> png_of(const RgbImage& rgb) {
  image::Rgba rgba{rgb.width, rgb.height, {}};
  for (std::size_t i = 0; i < std::size_t(rgb.width) * rgb.height; ++i)
    rgba.pixels.insert(rgba.pixels.end(), {rgb.pixels[i * 3], rgb.pixels[i * 3 + 1], rgb.pixels[i * 3 + 2], 255});
  return std::make_shared<const std::string>(image::encode_png(rgba).value());
}

TEST(ContactSheetChanges, Boxes) {
  struct Case {
    const char* name;
    std::uint32_t width, height;
    std::vector<std::tuple<std::uint32_t, std::uint32_t, int>> touched;  // block col, row, pixels
    std::vector<ChangeBox> boxes;
  };
  const Case cases[] = {
      {"nothing changed", 64, 64, {}, {}},
      {"three pixels in every block", 64, 64, {{0, 0, 3}, {1, 0, 3}, {2, 0, 3}, {3, 0, 3}}, {}},
      {"a hot block of five pixels alone", 64, 64, {{3, 3, 5}}, {}},
      {"one whole block, a block of margin around it", 64, 64, {{2, 2, 64}},
       {{8 / 64.f, 8 / 64.f, 24 / 64.f, 24 / 64.f}}},
      {"clipped at the top left and the right edge", 64, 16, {{0, 0, 8}, {7, 1, 64}},
       {{0, 0, 16 / 64.f, 1}, {48 / 64.f, 0, 16 / 64.f, 1}}},
      {"two neighbouring hot blocks are one region", 64, 64, {{1, 1, 4}, {2, 2, 4}},
       {{0, 0, 32 / 64.f, 32 / 64.f}}},
      {"regions four blocks apart merge", 160, 16, {{10, 0, 64}, {14, 0, 64}}, {{72 / 160.f, 0, 56 / 160.f, 1}}},
      {"five blocks apart they stay apart", 160, 16, {{10, 0, 64}, {15, 0, 64}},
       {{72 / 160.f, 0, 24 / 160.f, 1}, {112 / 160.f, 0, 24 / 160.f, 1}}},
      {"sorted by top row, then left column", 160, 160, {{15, 2, 64}, {2, 10, 64}, {9, 2, 64}},
       {{64 / 160.f, 8 / 160.f, 24 / 160.f, 24 / 160.f}, {112 / 160.f, 8 / 160.f, 24 / 160.f, 24 / 160.f},
        {8 / 160.f, 72 / 160.f, 24 / 160.f, 24 / 160.f}}},
  };
  for (const auto& c : cases) {
    RgbImage before = solid(c.width, c.height, 40), after = before;
    for (auto [col, row, count] : c.touched) touch_block(after, col, row, count);
    EXPECT_EQ(changed_pixel_regions(&before, after), c.boxes) << c.name;
  }
  RgbImage small = solid(8, 8, 0), big = solid(16, 8, 0);
  EXPECT_EQ(changed_pixel_regions(&small, big), (std::vector<ChangeBox>{{0, 0, 1, 1}}));
  EXPECT_TRUE(changed_pixel_regions(nullptr, big).empty());
  RgbImage empty = solid(0, 0, 0);
  EXPECT_TRUE(changed_pixel_regions(&empty, empty).empty());
}

TEST(ContactSheetCaption, TimeText) {
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "00:00:00.000"}, {3'725'042, "01:02:05.042"}, {59'999, "00:00:59.999"}, {360'000'000, "100:00:00.000"}};
  for (auto [ms, text] : cases) EXPECT_EQ(caption_text(ms), text) << ms;
}

std::array<std::uint8_t, 4> pixel(const ContactSheetCell& cell, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = &cell.rgba[(std::size_t(y) * cell.width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

TEST(ContactSheetCell, CaptionPictureAndBoxes) {
  constexpr std::array<std::uint8_t, 4> background{17, 24, 39, 255}, white{255, 255, 255, 255},
      red{239, 68, 68, 255};
  // 64x32 scales to 640x320: ten cell pixels per picture pixel.
  RgbImage before = solid(64, 32, 100), after = before;
  touch_block(after, 3, 1, 64);
  ContactSheetFrame frame{nullptr, std::make_shared<const RgbImage>(after), 3'725'042, 1};
  auto cell = render_contact_cell(frame, &before, 320);
  ASSERT_EQ(cell.width, 640u);
  ASSERT_EQ(cell.height, 344u);
  EXPECT_EQ(cell.ms, 3'725'042u);
  // "0" first: its top row 0x0E lights columns 1 to 3, each a 2x2 block.
  EXPECT_EQ(pixel(cell, 4, 4), background);
  EXPECT_EQ(pixel(cell, 6, 4), white);
  EXPECT_EQ(pixel(cell, 7, 5), white);
  EXPECT_EQ(pixel(cell, 10, 4), white);
  EXPECT_EQ(pixel(cell, 12, 4), background);
  // ":" is the third character (x from 28): rows 1 and 2 light column 2.
  EXPECT_EQ(pixel(cell, 32, 6), white);
  EXPECT_EQ(pixel(cell, 32, 4), background);
  // The picture under the band.
  EXPECT_EQ(pixel(cell, 320, 300), (std::array<std::uint8_t, 4>{100, 100, 100, 255}));
  // Box: blocks 2..4 x 0..2 of the picture -> x 160..399, y 24..263, outlined twice.
  EXPECT_EQ(pixel(cell, 160, 100), red);
  EXPECT_EQ(pixel(cell, 159, 100), red);
  EXPECT_EQ(pixel(cell, 399, 100), red);
  EXPECT_EQ(pixel(cell, 400, 100), red);
  EXPECT_EQ(pixel(cell, 401, 100), (std::array<std::uint8_t, 4>{100, 100, 100, 255}));
  EXPECT_EQ(pixel(cell, 300, 263), red);
  // Inside: tinted toward red, (7 * 100 + 239) / 8 and (7 * 100 + 68) / 8.
  EXPECT_EQ(pixel(cell, 200, 200), (std::array<std::uint8_t, 4>{117, 96, 96, 255}));

  // A wide picture is centred; a size change boxes the whole picture.
  RgbImage wide = solid(128, 16, 50);
  ContactSheetFrame resized{nullptr, std::make_shared<const RgbImage>(wide), 0, 1};
  auto centred = render_contact_cell(resized, &before, 320);
  EXPECT_EQ(pixel(centred, 320, 24 + 200), background);  // the picture is 640x80
  EXPECT_EQ(pixel(centred, 0, 24), red);
  EXPECT_EQ(pixel(centred, 639, 24 + 79), red);
}

TEST(ContactSheetGrid, SizesAndFailures) {
  auto dir = std::filesystem::temp_directory_path() / ("sheet-test-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir / "nested");
  ContactSheetCell cell{640, 40, std::vector<std::uint8_t>(640 * 40 * 4, 200), 0};
  struct Case {
    std::size_t cells;
    std::uint32_t width, height;
  };
  const Case cases[] = {{1, 656, 56}, {4, 2600, 56}, {5, 2600, 104}, {9, 2600, 152}};
  for (const auto& c : cases) {
    const auto path = (dir / "nested" / "s.png").string();
    ASSERT_TRUE(write_contact_sheet(path, std::vector<ContactSheetCell>(c.cells, cell)));
    auto bytes = util::read_regular_file(path, 64 << 20, util::Links::follow);
    ASSERT_TRUE(bytes);
    auto decoded = image::decode(bytes->text);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, c.width) << c.cells;
    EXPECT_EQ(decoded->height, c.height) << c.cells;
    EXPECT_EQ(decoded->pixels[(8 * decoded->width + 8) * 4], 200);  // first cell
    EXPECT_EQ(decoded->pixels[0], 17);                               // margin
  }
  EXPECT_EQ(write_contact_sheet((dir / "x.png").string(), {}).error(), "No frames rendered for contact sheet");
  // The sheet goes beside its video, never into a folder made for it or
  // through a link; a refusal leaves what was there.
  std::filesystem::create_symlink(dir / "nested" / "s.png", dir / "linked.png");
  const std::pair<std::filesystem::path, std::string> refusals[] = {
      {dir / "nested" / "s.png" / "x.png", "Failed to save contact sheet: Not a directory"},
      {dir / "missing" / "x.png", "Failed to save contact sheet: No such file or directory"},
      {dir / "nested", "Failed to save contact sheet: Is a directory"},
      {dir / "linked.png", "Failed to save contact sheet: symbolic link"},
  };
  for (const auto& [path, message] : refusals) {
    auto refused = write_contact_sheet(path.string(), {cell});
    ASSERT_FALSE(refused) << path;
    EXPECT_EQ(refused.error(), message);
  }
  EXPECT_TRUE(image::decode(util::read_regular_file(dir / "nested" / "s.png", 64 << 20, util::Links::refuse)->text));
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
  EXPECT_EQ(std::filesystem::status(dir / "nested" / "s.png").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  std::filesystem::remove_all(dir);
}

// Frames at the given times; each names the picture it shows.
struct Step {
  std::uint64_t ms;
  std::shared_ptr<const std::string> png;
};

std::vector<std::uint64_t> cell_times(double threshold, const std::vector<Step>& steps) {
  ContactSheetCollector collector(threshold);
  for (const auto& step : steps) collector.add_frame(step.png, step.ms);
  std::vector<std::uint64_t> times;
  for (const auto& cell : collector.finish()) times.push_back(cell.ms);
  return times;
}

TEST(ContactSheetSelection, BurstsDenseModeAndLimits) {
  std::vector<std::shared_ptr<const std::string>> shades;
  for (int v = 0; v < 250; ++v) shades.push_back(png_of(solid(16, 8, std::uint8_t(v))));
  RgbImage base = solid(16, 8, 0), part = base;
  touch_block(part, 0, 0, 64);  // half the picture
  auto half = png_of(part);
  auto resized = png_of(solid(8, 8, 0));

  std::vector<Step> still{{0, shades[0]}, {100, shades[0]}, {2000, shades[0]}};
  std::vector<Step> single{{0, shades[0]}};
  std::vector<Step> three_bursts{{0, shades[0]},  {40, shades[1]},  {80, shades[2]},  {600, shades[3]},
                                 {640, shades[4]}, {1500, shades[5]}, {1600, shades[5]}};
  std::vector<Step> threshold_one{{0, shades[0]}, {300, half}, {600, resized}, {900, shades[1]}, {1200, shades[2]}};
  std::vector<Step> long_burst;  // normal mode: frames older than a second are committed as the burst goes
  for (int i = 0; i < 13; ++i) long_burst.push_back({std::uint64_t(i) * 200, shades[std::size_t(i)]});
  std::vector<Step> dense;  // 30 changes within a second
  for (int i = 0; i < 30; ++i) dense.push_back({std::uint64_t(i) * 33, shades[std::size_t(i)]});
  std::vector<Step> many_bursts;  // 120 bursts of one change
  for (int i = 0; i < 120; ++i) many_bursts.push_back({std::uint64_t(i) * 300, shades[std::size_t(i)]});
  std::vector<Step> undecodable{{0, shades[0]}, {50, std::make_shared<const std::string>("not a png")}};

  EXPECT_EQ(cell_times(0.05, still), (std::vector<std::uint64_t>{0, 2000}));
  EXPECT_EQ(cell_times(0.05, single), (std::vector<std::uint64_t>{0}));
  EXPECT_EQ(cell_times(0.05, three_bursts), (std::vector<std::uint64_t>{0, 40, 80, 600, 640, 1500, 1600}));
  EXPECT_EQ(cell_times(1.0, threshold_one), (std::vector<std::uint64_t>{0, 600, 900, 1200}));
  EXPECT_EQ(cell_times(0.6, threshold_one), (std::vector<std::uint64_t>{0, 600, 900, 1200}));
  EXPECT_EQ(cell_times(0.5, threshold_one), (std::vector<std::uint64_t>{0, 300, 600, 900, 1200}));
  EXPECT_EQ(cell_times(0.05, long_burst).size(), 13u);
  auto dense_cells = cell_times(0.05, dense);
  EXPECT_EQ(dense_cells.size(), 7u);
  EXPECT_EQ(dense_cells.front(), 0u);
  EXPECT_EQ(dense_cells.back(), 29u * 33);
  auto limited = cell_times(0.05, many_bursts);
  ASSERT_EQ(limited.size(), 100u);
  EXPECT_EQ(limited[98], 98u * 300);
  EXPECT_EQ(limited[99], 119u * 300);
  EXPECT_EQ(cell_times(0.05, undecodable), (std::vector<std::uint64_t>{0}));
}

TEST(ContactSheetSelection, AnalysisImageIsAtMost320Wide) {
  struct Case {
    std::uint32_t width, height, tw, th;
  };
  const Case cases[] = {{1280, 720, 320, 180}, {100, 50, 100, 50}, {641, 3, 320, 1}, {0, 5, 1, 5}};
  for (const auto& c : cases) {
    RgbImage full = solid(c.width, c.height, 77);
    auto reduced = analysis_image(full);
    EXPECT_EQ(reduced.width, c.tw) << c.width;
    EXPECT_EQ(reduced.height, c.th) << c.width;
    if (c.width > 0) {
      EXPECT_EQ(reduced.pixels[0], 77);
    }
  }
}

}  // namespace
}  // namespace corvane::recording
