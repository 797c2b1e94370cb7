/*
 * Checks how repeated screenshots are compared with a remembered one, and when remembered ones are
 * dropped. Each observation makes room for its key, compares the shot with the stored baseline,
 * then either replaces the baseline or records only the new revision. The revision therefore rises
 * on every observation, while the baseline moves only on a change. Each test owns its table, and
 * within a test the order of observations matters.
 */
#include "cli/src/native/actions/screenshot/observation.hpp"

#include <gtest/gtest.h>

namespace corvane::actions {
namespace {

using Key = ScreenshotObservations::Key;

// width x height pixels of one grey value; the first `changed` pixels another.
image::Rgba picture(std::uint32_t width, std::uint32_t height, std::uint8_t grey = 200, std::size_t changed = 0) {
  image::Rgba out{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4, grey)};
  // Only the alpha byte is cleared, so a pixel counts as changed even when its colour bytes agree.
  // `changed` must not exceed width * height, or the write runs past the buffer.
  for (std::size_t i = 0; i < changed; ++i) out.pixels[i * 4 + 3] = 0;
  return out;
}

// The handler's steps without the file: compare, then keep or mark.
ObservedChange observe(ScreenshotObservations& table, const Key& key, const image::Rgba& shot, double threshold) {
  table.make_room_for(key);
  const auto hash = pixel_hash(shot);
  auto change = table.compare(key, shot, hash, threshold);
  // Storing only on a change keeps small differences adding up against the old baseline instead of
  // being absorbed one by one.
  if (change.changed) table.store(key, shot, hash, change.revision);
  else table.mark_unchanged(key, change.revision);
  return change;
}

TEST(ScreenshotObservation, OptionKeysKeepDistinctValuesApart) {
  EXPECT_EQ(screenshot_option_key(std::nullopt, false, true, std::nullopt),
            "selector=None;fullPage=false;annotate=true;frameId=None");
  // The quote inside the selector is escaped, so selector text cannot close its own value and pose
  // as another option.
  EXPECT_EQ(screenshot_option_key("#a\"b", true, false, "F1"),
            R"(selector=Some("#a\"b");fullPage=true;annotate=false;frameId=Some("F1"))");
  EXPECT_NE(screenshot_option_key("x\");fullPage=true", false, false, std::nullopt),
            screenshot_option_key("x", true, false, std::nullopt));
}

TEST(ScreenshotObservation, RatiosAndThresholdsAgainstTheLastChangedCapture) {
  // A change needs a ratio strictly above the threshold. The fifth shot differs from the fourth,
  // the current baseline, in 70 - 20 = 50 of 100 pixels, and 0.5 is not above 0.5. Different sizes
  // count as 1.0, and the last shot equals the 10 x 11 baseline, yet 0 is above -0.1.
  const struct {
    const char* name;
    image::Rgba shot;
    double threshold;
    ObservedChange expected;
  } steps[] = {
      {"first", picture(10, 10), 0.0, {true, 1, 1.0}},
      {"same", picture(10, 10), 0.0, {false, 2, 0.0}},
      {"a tenth, under the threshold", picture(10, 10, 200, 10), 0.15, {false, 3, 0.1}},
      {"a fifth, measured from the baseline", picture(10, 10, 200, 20), 0.15, {true, 4, 0.2}},
      {"half, equal to the threshold", picture(10, 10, 200, 70), 0.5, {false, 5, 0.5}},
      {"other size", picture(10, 11), 0.99, {true, 6, 1.0}},
      {"never at one", picture(5, 5), 1.0, {false, 7, 1.0}},
      {"always below zero", picture(10, 11), -0.1, {true, 8, 0.0}},
  };
  ScreenshotObservations table;
  const Key key{"session", "options"};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    const auto change = observe(table, key, step.shot, step.threshold);
    EXPECT_EQ(change.changed, step.expected.changed);
    EXPECT_EQ(change.revision, step.expected.revision);
    EXPECT_DOUBLE_EQ(change.ratio, step.expected.ratio);
  }
  // Other options, or another session, start their own count.
  EXPECT_EQ(observe(table, Key{"session", "other"}, picture(10, 10), 0.0).revision, 1u);
  EXPECT_EQ(observe(table, Key{"other", "options"}, picture(10, 10), 0.0).revision, 1u);
}

TEST(ScreenshotObservation, ThirtyThirdKeyEvictsTheLeastRecentlyObserved) {
  ScreenshotObservations table;
  for (int i = 0; i < 32; ++i) observe(table, Key{"s", std::to_string(i)}, picture(2, 2), 0.0);
  // The picture is the same, so this takes the unchanged path, which must refresh the entry's age
  // too.
  observe(table, Key{"s", "0"}, picture(2, 2), 0.0);  // "1" is now the oldest
  observe(table, Key{"s", "new"}, picture(2, 2), 0.0);
  EXPECT_EQ(table.size(), 32u);
  EXPECT_TRUE(table.find(Key{"s", "0"}));
  EXPECT_FALSE(table.find(Key{"s", "1"}));
  // An evicted key has lost its history and counts from 1 again.
  EXPECT_EQ(observe(table, Key{"s", "1"}, picture(2, 2), 0.0).revision, 1u);
}

TEST(ScreenshotObservation, ByteBudgetEvictsUntilTheNewPixelsFit) {
  ScreenshotObservations table(1000);  // bytes
  observe(table, Key{"s", "a"}, picture(10, 10), 0.0);  // 400 bytes
  observe(table, Key{"s", "b"}, picture(10, 10), 0.0);
  EXPECT_EQ(table.bytes(), 800u);
  observe(table, Key{"s", "c"}, picture(10, 10), 0.0);  // "a" must go
  EXPECT_EQ(table.bytes(), 800u);
  EXPECT_FALSE(table.find(Key{"s", "a"}));
  // Replacing an entry frees its own pixels first.
  observe(table, Key{"s", "c"}, picture(10, 10, 1), 0.0);
  // 800 - 400 + 400 bytes still fit in 1000. Counting the old and new "c" together would give 1200
  // and push "b" out.
  EXPECT_TRUE(table.find(Key{"s", "b"}));
  // A picture larger than the budget is kept alone.
  observe(table, Key{"s", "big"}, picture(20, 20), 0.0);
  EXPECT_EQ(table.size(), 1u);
  EXPECT_EQ(table.bytes(), 1600u);
}

}  // namespace
}  // namespace corvane::actions
