// Pointer events built from the session's pointer, the step count of a
// travel, and the paths it follows: eased along the line, bowed sideways in
// human mode by at most the drawn amplitude, always ending on the target.

#include <gtest/gtest.h>

#include <cmath>

// The tables name only the fields a case sets.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include "cli/src/native/actions/interaction/pointer_motion.hpp"
#include "cli/src/native/actions/interaction/touch_commands.hpp"

namespace corvane::actions {
namespace {

// Each known name has a bit of its own, so masks can be combined: left and right together are 1 +
// 2 = 3. The names are compared with their case, and an unknown one gives no bit.
TEST(PointerMotion, ButtonMasks) {
  struct Case {
    const char* name;
    std::uint32_t mask;
  };
  for (const Case& c : std::vector<Case>{{"left", 1}, {"right", 2}, {"middle", 4}, {"back", 8}, {"forward", 16},
                                         {"Left", 0}, {"none", 0}, {"", 0}})
    EXPECT_EQ(mouse_button_mask(c.name), c.mask) << c.name;
}

// Events in a row on one pointer: what each sends and where the pointer ends.
TEST(PointerMotion, EventsFollowThePointer) {
  // The fields are the input, button and buttons are what the event must carry, and after is the
  // pointer it must leave behind.
  struct Step {
    const char* type;
    MouseEventFields fields;
    const char* button;  // sent
    std::int32_t buttons;
    PointerState after;
  };
  // Each row starts from the pointer the previous one left, so rows can't be moved or removed
  // alone. A coordinate not given keeps its last value, as y = 20 does in the fifth row. With back
  // held (8), pressing right gives 10. A release without a name then takes right first and leaves
  // 8, and the next one takes back. In the last row the given mask 4 also supplies the name
  // "middle".
  const std::vector<Step> steps = {
      {"mouseMoved", {}, "none", 0, {0, 0, 0}},
      {"mousePressed", {.x = 10, .y = 20}, "left", 1, {10, 20, 1}},
      {"mousePressed", {.button = "right"}, "right", 3, {10, 20, 3}},
      {"mouseReleased", {.button = "right"}, "right", 1, {10, 20, 1}},
      {"mouseMoved", {.x = 5}, "left", 1, {5, 20, 1}},
      {"mouseReleased", {}, "left", 0, {5, 20, 0}},  // unnamed: the held button
      {"mouseReleased", {}, "none", 0, {5, 20, 0}},  // nothing held
      {"mouseReleased", {.button = "middle"}, "middle", 0, {5, 20, 0}},  // not held: mask unchanged
      {"mousePressed", {.button = "back"}, "back", 8, {5, 20, 8}},
      {"mousePressed", {.button = "right"}, "right", 10, {5, 20, 10}},
      {"mouseReleased", {}, "right", 8, {5, 20, 8}},  // the first held in the order
      {"mouseReleased", {}, "back", 0, {5, 20, 0}},
      {"mousePressed", {.button = "Left"}, "Left", 0, {5, 20, 0}},       // unknown name: no bit
      {"mousePressed", {.buttons = 4}, "middle", 4, {5, 20, 4}},         // a given mask wins
  };
  // Lives outside the loop on purpose, since it carries position and held buttons from step to
  // step.
  PointerState pointer;
  for (const Step& s : steps) {
    auto params = build_mouse_event_params(pointer, s.type, s.fields);
    EXPECT_EQ(params.type, s.type);
    EXPECT_EQ(params.button, s.button) << s.type;
    EXPECT_EQ(params.buttons, s.buttons) << s.type;
    EXPECT_EQ(pointer, s.after) << s.type;
    EXPECT_EQ(params.x, s.after.x);
    EXPECT_EQ(params.y, s.after.y);
  }
  // A wheel event passes its delta, click count and modifiers through as given, and a delta_x that
  // was not set does not appear.
  auto wheel = build_mouse_event_params(pointer, "mouseWheel", {.delta_y = 3, .click_count = 2, .modifiers = 8});
  EXPECT_EQ(wheel.deltaY, 3);
  EXPECT_FALSE(wheel.deltaX);
  EXPECT_EQ(wheel.clickCount, 2);
  EXPECT_EQ(wheel.modifiers, 8);
}

TEST(PointerMotion, StepCounts) {
  struct Case {
    std::uint64_t duration;
    std::optional<std::uint64_t> steps;
    bool human;
    double distance;
    std::uint64_t expected;
  };
  // Without a given count the rows fit one step for each begun 12 px, at most 60: 120 px gives 10,
  // 100 px gives 9, and 1000 px is capped. Duration counts only in human mode: 500 ms leaves 120
  // px at 10, while 100 ms over no distance gives 7. A given count is held between 1 and 240, and
  // a long human duration also stops at 240. Zero, negative and NaN distances still give one step.
  const std::vector<Case> cases = {
      {0, std::nullopt, false, 100, 9},    {0, std::nullopt, false, 1000, 60}, {100, std::nullopt, true, 0, 7},
      {185, std::nullopt, true, 300, 25},  {0, 0, false, 50, 1},              {0, 1000, true, 50, 240},
      {0, std::nullopt, false, 0, 1},      {0, std::nullopt, false, -5, 1},   {0, std::nullopt, false, NAN, 1},
      {500, std::nullopt, false, 120, 10}, {100000, std::nullopt, true, 1, 240},
  };
  for (const Case& c : cases)
    EXPECT_EQ(interpolated_mouse_steps(c.duration, c.steps, c.human, c.distance), c.expected)
        << c.duration << " " << c.distance;
}

TEST(PointerMotion, BowDrawnFromTheSeed) {
  // One seed draws one factor, here about -0.84, and the distance scales it. The amplitude is 8 %
  // of the distance up to 36 px, so 100 px gives -0.84 * 8 = -6.75, while 1000 px uses 36 in place
  // of 80.
  EXPECT_DOUBLE_EQ(human_bow(0, 100), -6.748661521947298);
  EXPECT_DOUBLE_EQ(human_bow(0, 1000), -0.8435826902434123 * 36);
  // The same seed must repeat its bow, because the path test below computes it again to know the
  // band it may check against.
  EXPECT_EQ(human_bow(7, 100), human_bow(7, 100));
  EXPECT_NE(human_bow(7, 100), human_bow(8, 100));
}

// Every path stays in its band: it advances along the line without passing
// the target, keeps within |bow| of the line, and lands exactly on the target.
TEST(PointerMotion, PathsStayWithinTheirBounds) {
  struct Case {
    Point start;
    MouseMove move;
    std::size_t points;
    std::uint64_t duration;
  };
  // A human move without a duration gets one from its distance, 100 for none and 700 for the
  // longest row, whereas a plain move keeps 0. When start and target coincide, a human move still
  // sends 7 points to fill its time, and a plain one sends a single point even over 200 ms. The
  // row with 1000 steps shows the cap of 240.
  const std::vector<Case> cases = {
      {{0, 0}, {.target = {100, 0}}, 9, 0},
      {{0, 0}, {.target = {100, 0}, .human = true}, 9, 115},
      {{10, 10}, {.target = {10, 10}, .human = true}, 7, 100},
      {{10, 10}, {.target = {10, 10}, .duration_ms = 200}, 1, 200},
      {{300, 40}, {.target = {-20.5, 610.25}, .seed = 42, .human = true}, 55, 308},
      {{0, 0}, {.target = {5000, 5000}, .seed = 3, .human = true}, 60, 700},
      {{1, 2}, {.target = {3, 4}, .steps = 1000, .seed = 9, .human = true}, 240, 100},
      {{0, 0}, {.target = {0, 250}, .steps = 10, .duration_ms = 100, .held_buttons = 1}, 10, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.move.target.first << "," << c.move.target.second);
    MousePath path = plan_mouse_path(c.start, c.move);
    ASSERT_EQ(path.points.size(), c.points);
    EXPECT_EQ(path.duration_ms, c.duration);
    EXPECT_EQ(path.points.back(), c.move.target);  // exactly, not nearly
    double dx = c.move.target.first - c.start.first;
    double dy = c.move.target.second - c.start.second;
    double d = std::hypot(dx, dy);
    // Repeats the planner's draw from the same seed and distance. A path without length has no
    // direction to bow away from, so its bow is 0.
    double bow = c.move.human && d > 0 ? human_bow(c.move.seed, d) : 0;
    EXPECT_LE(std::abs(bow), std::min(0.08 * d, 36.0));
    double along_before = 0;
    for (const auto& [x, y] : path.points) {
      double rx = x - c.start.first;
      double ry = y - c.start.second;
      // Splits each point into its progress along the line and its offset across it. For a target
      // of (100, 0) the point (50, -6.7) gives along = 50 and aside = -6.7. With no distance the
      // division is impossible, so the whole offset from the start counts as aside and must be
      // practically zero.
      double along = d > 0 ? (rx * dx + ry * dy) / d : 0;
      double aside = d > 0 ? (rx * -dy + ry * dx) / d : std::hypot(rx, ry);
      // The small tolerances absorb floating-point rounding. Equal progress is allowed, so a path
      // may pause but not turn back.
      EXPECT_GE(along, along_before - 1e-9);
      EXPECT_LE(along, d + 1e-9);
      EXPECT_LE(std::abs(aside), std::abs(bow) + 1e-9);
      along_before = along;
    }
  }
}

TEST(PointerMotion, HumanBowIsWidestHalfWay) {
  // Ten steps over a horizontal 100 px: the fifth lies at t = 0.5, bowed by
  // the whole amplitude against the normal (0, 1).
  MousePath path = plan_mouse_path({0, 0}, {.target = {100, 0}, .steps = 10, .human = true});
  ASSERT_EQ(path.points.size(), 10u);
  // The points leave out the start, so index 4 is the fifth of ten steps, t = 5 / 10. The easing
  // is symmetric there: half the time covers half the distance.
  EXPECT_DOUBLE_EQ(path.points[4].first, 50);
  EXPECT_DOUBLE_EQ(path.points[4].second, -6.748661521947298);
  MousePath straight = plan_mouse_path({0, 0}, {.target = {100, 0}, .steps = 10});
  // Without human mode the points stay exactly on the line, hence no tolerance.
  for (const auto& point : straight.points) EXPECT_EQ(point.second, 0);
}

TEST(PointerMotion, RecordedClicks) {
  struct Case {
    interaction::ClickOutcome outcome;
    std::uint32_t buttons_after;
    std::vector<std::uint32_t> samples;
  };
  // A release of the left button that is still due, as when the click could not finish.
  const interaction::PendingRelease owed{"S", "left", 1, 2, std::nullopt};
  // A finished click samples no button, the press, then no button again. With a release owed, the
  // samples stop at the press and the pointer keeps left held, mask 1. In the last row the final
  // flag is false, so no press is sampled and nothing is left held.
  const Case cases[] = {
      {{std::nullopt, "", 30, 40, false, true}, 0, {0, 1, 0}},
      {{owed, "S", 30, 40, true, true}, 1, {0, 1}},
      {{std::nullopt, "", 30, 40, true, false}, 0, {0, 0}},
  };
  for (const Case& c : cases) {
    recording::SharedCursor cursor;
    cursor.history.enabled = true;
    // Starts at another place with another button held, so the position and mask expected below
    // can only come from the recorded outcome.
    PointerState pointer{1, 1, 4};
    record_click_animation(c.outcome, pointer, cursor);
    EXPECT_EQ(pointer, (PointerState{30, 40, c.buttons_after}));
    std::vector<std::uint32_t> seen;
    for (const auto& sample : cursor.history.samples) {
      EXPECT_EQ(sample.x, 30);
      seen.push_back(sample.buttons);
    }
    EXPECT_EQ(seen, c.samples);
  }
  // A cursor whose history was not switched on takes no samples, even for an outcome that gave
  // three above.
  recording::SharedCursor off;
  PointerState pointer;
  record_click_animation(cases[0].outcome, pointer, off);
  EXPECT_TRUE(off.history.samples.empty());
}

TEST(TouchCommands, SwipeEnds) {
  struct Case {
    const char* direction;
    double distance;
    std::pair<double, double> end;
  };
  // From (200, 400) the distance is added along the named direction. The end is not held inside
  // the page: 300 to the left gives x = -100. A name that is not known, including "Right" with a
  // capital, is treated as up, so 10 gives y = 390.
  for (const Case& c : std::vector<Case>{{"right", 300, {500, 400}},
                                         {"left", 300, {-100, 400}},
                                         {"down", 0, {200, 400}},
                                         {"up", 300, {200, 100}},
                                         {"sideways", 50, {200, 350}},
                                         {"Right", 10, {200, 390}}})
    EXPECT_EQ(swipe_end(200, 400, c.direction, c.distance), c.end) << c.direction;
}

}  // namespace
}  // namespace corvane::actions
