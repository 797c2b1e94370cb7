/*
 * Exercises the pure steps that turn element boxes into numbered screenshot annotations. A
 * reference such as "e7" yields its number, boxes are filtered and sorted by it, then projected
 * into picture coordinates and rounded. The results end up as JSON for the caller or spliced into
 * a page script. The last test covers the rectangles a capture is clipped to. The tests share no
 * state, only two helpers that build boxes and list their references.
 */
#include "cli/src/native/screenshot/annotations.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "cli/src/native/screenshot/capture.hpp"

namespace corvane::screenshot {
namespace {

using json::Json;

TEST(Annotations, ReferenceNumbers) {
  // A lowercase "e" must be followed by digits to the very end; a plus sign and leading zeros are
  // accepted. All else gives 0, including 18446744073709551616, which is one above the largest
  // 64-bit value.
  const std::pair<std::string_view, std::uint64_t> cases[] = {
      {"e1", 1}, {"e12", 12}, {"e+7", 7}, {"e007", 7}, {"e18446744073709551615", 18446744073709551615ULL},
      {"e18446744073709551616", 0}, {"e", 0}, {"e+", 0}, {"e-1", 0}, {"x3", 0}, {"e3a", 0}, {"", 0}, {"E3", 0},
  };
  for (auto [ref, number] : cases) EXPECT_EQ(reference_number(ref), number) << ref;
}

TEST(Annotations, RoundingHalfAwayFromZeroAndSaturating) {
  // NaN becomes 0 and values out of range stop at the integer limits, since a plain cast of either
  // would be undefined behaviour.
  const std::pair<double, std::int64_t> cases[] = {
      {10.5, 11}, {-10.5, -11}, {10.49, 10}, {0.0, 0}, {std::nan(""), 0},
      {1e300, std::numeric_limits<std::int64_t>::max()}, {-1e300, std::numeric_limits<std::int64_t>::min()},
  };
  for (auto [value, rounded] : cases) EXPECT_EQ(round_to_int(value), rounded) << value;
}

RawAnnotation raw(std::string ref, double x, double y, double w, double h) {
  // The number is derived from the reference, so "bad" gets 0 and sorts ahead of every valid one.
  return RawAnnotation{ref, "button", std::nullopt, reference_number(ref), x, y, w, h};
}

std::vector<std::string> refs(const std::vector<RawAnnotation>& list) {
  std::vector<std::string> out;
  for (const auto& a : list) out.push_back(a.ref);
  return out;
}

TEST(Annotations, ScopeKeepsOnlyPositiveOverlapsSortedByNumber) {
  const std::vector<RawAnnotation> all{raw("e9", 50, 50, 10, 10), raw("e2", 0, 0, 10, 10), raw("e5", 100, 0, 10, 10),
                                       raw("bad", 5, 5, 10, 10)};
  EXPECT_EQ(refs(filter_annotations(all, std::nullopt)), (std::vector<std::string>{"bad", "e2", "e5", "e9"}));
  // e2 overlaps, e5 only touches the right edge, e9 lies outside.
  EXPECT_EQ(refs(filter_annotations(all, Rect{5, 0, 95, 40})), (std::vector<std::string>{"bad", "e2"}));
  // A scope without width selects nothing, even though its corner (5, 5) lies inside e2.
  EXPECT_TRUE(filter_annotations(all, Rect{5, 5, 0, 10}).empty());
}

TEST(Annotations, ProjectionAnchorsOrScrollsThenRounds) {
  // The fractions show that shifting comes before rounding: 10.5 - 20 = -9.5 gives -10, while
  // rounding first would give 11 - 20 = -9. An anchor wins over a scroll offset, which is
  // otherwise added: 20.4 + 300 gives 320.
  const std::vector<RawAnnotation> list{raw("e1", 10.5, 20.4, 30.5, 5)};
  const struct {
    const char* name;
    std::optional<Rect> anchor;
    std::optional<std::pair<double, double>> scroll;
    AnnotationBox box;
  } cases[] = {
      {"viewport", std::nullopt, std::nullopt, {11, 20, 31, 5}},
      {"anchored", Rect{20, 0, 5, 5}, std::pair{100.0, 100.0}, {-10, 20, 31, 5}},
      {"scrolled", std::nullopt, std::pair{0.0, 300.0}, {11, 320, 31, 5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto projected = project_annotations(list, c.anchor, c.scroll);
    ASSERT_EQ(projected.size(), 1u);
    EXPECT_EQ(projected[0].box, c.box);
  }
}

TEST(Annotations, JsonLeavesOutAnEmptyName) {
  std::vector<ScreenshotAnnotation> list{{"e3", 3, "link", "Next", {1, 2, 3, 4}}, {"e4", 4, "button", std::nullopt, {}}};
  EXPECT_EQ(annotations_json(list),
            Json::parse(R"([{"ref":"e3","number":3,"role":"link","name":"Next","box":{"x":1,"y":2,"width":3,"height":4}},
                            {"ref":"e4","number":4,"role":"button","box":{"x":0,"y":0,"width":0,"height":0}}])"));
}

TEST(Annotations, OverlayScriptSplicesJsonLiterals) {
  const std::string script = overlay_script({raw("e7", 1.5, 2.4, 3, 4)});
  EXPECT_NE(script.find(R"([{"height":4,"number":7,"width":3,"x":2,"y":2}])"), std::string::npos) << script;
  EXPECT_NE(script.find(R"("__corvane_annotations__")"), std::string::npos);
  // Both scripts must carry the same literal, or removal would not find what the overlay script
  // added.
  EXPECT_NE(overlay_removal_script().find(R"("__corvane_annotations__")"), std::string::npos);
}

TEST(Capture, RectsAndFullPageClip) {
  EXPECT_EQ(parse_rect(Json{{"x", 1}, {"y", -2.5}, {"width", 0}, {"height", 4u}}), (Rect{1, -2.5, 0, 4}));
  EXPECT_EQ(parse_rect(Json{{"x", 1}, {"y", 2}, {"width", "3"}, {"height", 4}}), std::nullopt);
  EXPECT_EQ(parse_rect(Json{{"x", 1}, {"y", 2}, {"width", 3}}), std::nullopt);
  EXPECT_EQ(parse_rect(Json(nullptr)), std::nullopt);

  // The CSS size is preferred over contentSize. A missing or non-numeric side falls back on its
  // own to 1280 wide or 720 high, but with neither size object there is no clip.
  const struct {
    const char* metrics;
    std::optional<Rect> clip;
  } cases[] = {
      {R"({"contentSize":{"width":2560,"height":4000},"cssContentSize":{"width":1280,"height":2000}})",
       Rect{0, 0, 1280, 2000}},
      {R"({"contentSize":{"width":800,"height":600}})", Rect{0, 0, 800, 600}},
      {R"({"cssContentSize":{"height":900}})", Rect{0, 0, 1280, 900}},
      {R"({"cssContentSize":{"width":"wide"}})", Rect{0, 0, 1280, 720}},
      {R"({"layoutViewport":{}})", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(full_page_clip(Json::parse(c.metrics)), c.clip) << c.metrics;
}

}  // namespace
}  // namespace corvane::screenshot
