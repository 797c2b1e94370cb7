/*
 * Checks how an element is found and turned into a click point. The first tests cover the pure
 * helpers: selector expressions, the centre of a quad and the choice of frame session. The Locate
 * tests then load a page with free, covered and far-off elements and resolve them by selector, by
 * node with quads, or by role and name. Node ids from the role search and from the fixture's own
 * lookup are compared with each other, so the page's layout and the numbers in the tests must
 * change together.
 */
#include "cli/src/native/element/locate.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/cpp/snapshot/page_session.hpp"
#include "tests/support/fixture_server.hpp"

namespace corvane::element {
namespace {

using cdp::test::run;
using corvane::testing::FixtureResponse;
using corvane::testing::FixtureServer;
using json::Json;

TEST(SelectorExpressions, CssXpathAndLiterals) {
  // The selector is written as a quoted JavaScript string, so its quotes and backslashes have to
  // be escaped: a[title="x\y"] gains a backslash before each of them. Unescaped, the quote would
  // end the string early.
  EXPECT_EQ(build_find_element_js("a[title=\"x\\y\"]"), R"(document.querySelector("a[title=\"x\\y\"]"))");
  EXPECT_EQ(build_find_element_js("xpath=//button[1]"),
            R"(document.evaluate("//button[1]", document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue)");
  // The prefix is matched by case, so "XPATH=" is not recognised and the whole text goes to
  // querySelector as CSS.
  EXPECT_EQ(build_find_element_js("XPATH=//b"), R"(document.querySelector("XPATH=//b"))");
  EXPECT_EQ(build_count_elements_js("li"), R"(document.querySelectorAll("li").length)");
  EXPECT_EQ(build_count_elements_js("xpath=//li"),
            R"(document.evaluate("//li", document, null, XPathResult.ORDERED_NODE_SNAPSHOT_TYPE, null).snapshotLength)");
}

TEST(QuadCentre, AverageOfCornersOrOrigin) {
  // x is (10 + 30 + 30 + 10) / 4 = 20 and y is (20 + 20 + 40 + 40) / 4 = 30.
  EXPECT_EQ(quad_centre({10, 20, 30, 20, 30, 40, 10, 40}), (std::pair<double, double>{20, 30}));
  // Three numbers do not make four corners; the result is the origin, not an error.
  EXPECT_EQ(quad_centre({1, 2, 3}), (std::pair<double, double>{0, 0}));
}

TEST(FrameSessions, OutOfProcessFramesUseTheirOwnSession) {
  // F1 has a session of its own; F2 stands for a frame that shares its parent's process.
  IframeSessions frames{{"F1", "S1"}};
  EXPECT_EQ(resolve_ax_session(std::nullopt, "P", frames), (std::pair<Json, std::string>{Json::object(), "P"}));
  // In its own session the frame is the root, so no frameId is passed. F2 below stays in session P
  // and must be named by frameId, or the query would address the top frame.
  EXPECT_EQ(resolve_ax_session("F1", "P", frames), (std::pair<Json, std::string>{Json::object(), "S1"}));
  EXPECT_EQ(resolve_ax_session("F2", "P", frames), (std::pair<Json, std::string>{Json{{"frameId", "F2"}}, "P"}));
  EXPECT_EQ(resolve_frame_session("F1", "B", frames), "S1");
  // A frame without an entry falls back to the session given, as does having no frame at all.
  EXPECT_EQ(resolve_frame_session("F2", "B", frames), "B");
  EXPECT_EQ(resolve_frame_session(std::nullopt, "B", frames), "B");
}

// The tests depend on these positions. #free spans 10 to 110 by 10 to 40, so its centre is (60,
// 25). Three fixed boxes lie over the "under" buttons, named by an id, by classes, or only by an
// ancestor. The transparent checkbox covers its own label, and the tall div makes the page scroll
// so that #far starts outside the view.
constexpr const char* kPage = R"(<!doctype html><html><body style="margin: 0">
<button id="free" style="position: absolute; left: 10px; top: 10px; width: 100px; height: 30px">Save</button>
<button id="under" style="position: absolute; left: 10px; top: 60px; width: 100px; height: 30px">Save</button>
<div id="cookie-banner" style="position: fixed; left: 0; top: 50px; width: 300px; height: 50px"></div>
<button id="under2" style="position: absolute; left: 10px; top: 120px; width: 100px; height: 30px">Two</button>
<div class="modal open extra" style="position: fixed; left: 0; top: 110px; width: 300px; height: 50px"></div>
<div id="app"><button id="under3" style="position: absolute; left: 10px; top: 180px; width: 100px; height: 30px">Three</button>
  <div style="position: fixed; left: 0; top: 170px; width: 300px; height: 50px"></div></div>
<label id="lab" style="position: absolute; left: 10px; top: 240px; width: 200px; height: 30px">
  <span style="display: inline-block; width: 180px; height: 30px">Agree</span>
  <input id="box" type="checkbox" style="position: absolute; left: 0; top: 0; width: 200px; height: 30px; opacity: 0">
</label>
<div style="height: 3000px"></div>
<button id="far" style="position: absolute; left: 10px; top: 2500px; width: 100px; height: 30px">Far</button>
<div id="plain" style="position: absolute; left: 400px; top: 10px; width: 40px; height: 40px"></div>
</body></html>)";

class Locate : public snapshot::testing::PageSession {
 protected:
  void SetUp() override {
    // The base class sets up the session first; loading the page needs it.
    PageSession::SetUp();
    server_.route("/page", [](const auto&) { return FixtureResponse::html(kPage); });
    load(server_.url("/page"));
  }

  Result<std::pair<double, double>> point(std::string selector) {
    return run(rt_, resolve_by_selector(client_, session_, std::move(selector)));
  }

  // Gives the backend node id of the first match, or -1 when nothing matches or a command fails.
  // The script result has to come back as an object handle, because DOM.describeNode is asked by
  // objectId.
  std::int64_t backend_of(const std::string& selector) {
    auto object = run(rt_, client_->send_command_typed<cdp::EvaluateResult>(
                               "Runtime.evaluate", cdp::EvaluateParams{build_find_element_js(selector), false, false},
                               session_));
    if (!object || !object->result.objectId) return -1;
    Json params = Json::object();
    params["objectId"] = *object->result.objectId;
    auto node = run(rt_, client_->send_command("DOM.describeNode", std::move(params), session_));
    return node ? (*node)["node"]["backendNodeId"].get<std::int64_t>() : -1;
  }

  // A 2-pixel square around (x, y).
  static std::vector<double> quad_at(double x, double y) {
    // Corners run from the top left to the right, down and back. quad_at(60, 75) gives 59,74 61,74
    // 61,76 59,76, whose centre is (60, 75) again.
    return {x - 1, y - 1, x + 1, y - 1, x + 1, y + 1, x - 1, y + 1};
  }

  FixtureServer server_;
};

TEST_F(Locate, SelectorPointsLieInsideTheElement) {
  auto css = point("#free");
  ASSERT_TRUE(css) << css.error();
  // The centre of #free: 10 + 100 / 2 = 60 and 10 + 30 / 2 = 25.
  EXPECT_EQ(*css, (std::pair<double, double>{60, 25}));
  // Of the buttons that read "Save", #free comes first in the document, so both kinds of selector
  // must give the same point.
  auto xpath = point("xpath=//button[text()='Save'][1]");
  ASSERT_TRUE(xpath) << xpath.error();
  EXPECT_EQ(*xpath, *css);
  // Outside the viewport: scrolled to the centre, the point inside the new box.
  auto far = point("#far");
  ASSERT_TRUE(far) << far.error();
  EXPECT_GT(value("scrollY").get<double>(), 0);
  // Measured after the scroll, in the same viewport coordinates as the point. The test asks only
  // for a point inside the box, since the exact place depends on the window height.
  auto box = value("(function(){var r=document.getElementById('far').getBoundingClientRect();"
                   "return [r.left, r.top, r.right, r.bottom];})()");
  EXPECT_GT(far->first, box[0].get<double>());
  EXPECT_LT(far->first, box[2].get<double>());
  EXPECT_GT(far->second, box[1].get<double>());
  EXPECT_LT(far->second, box[3].get<double>());
  EXPECT_EQ(point("#missing").error(), "Element not found: #missing");
  EXPECT_EQ(point("xpath=//nothing").error(), "Element not found: xpath=//nothing");
}

TEST_F(Locate, CoverTestNamesTheCoveringElement) {
  // The name shows how a cover is described: by its id if it has one, otherwise by classes, where
  // "modal open extra" is cut to the first two. A div with neither is placed by an ancestor that
  // has an id.
  const std::vector<std::pair<std::string, std::string>> covered = {
      {"#under", "div#cookie-banner"}, {"#under2", "div.modal.open"}, {"#under3", "div inside div#app"}};
  for (const auto& [selector, blocker] : covered)
    EXPECT_EQ(point(selector).error(), intercepted_error(selector, blocker)) << selector;
  // The same test on a node at its click point.
  auto covered_node = run(rt_, pick_node_point(client_, session_, "@e1", backend_of("#under"), {quad_at(60, 75)}));
  EXPECT_EQ(covered_node.error(), intercepted_error("@e1", "div#cookie-banner"));
  EXPECT_EQ(intercepted_error("#x", "div#y"),
            "Element '#x' is covered by <div#y> at its click point, so the input would land on that element "
            "instead. Dismiss or interact with the covering element first (it is often a dialog, banner, or sticky "
            "header).");
  // A label over its own control, and the element itself, do not cover.
  EXPECT_TRUE(point("#lab span"));
  auto box = backend_of("#box");
  EXPECT_TRUE(run(rt_, pick_node_point(client_, session_, "#box", box, {quad_at(100, 255)})));
  EXPECT_TRUE(run(rt_, pick_node_point(client_, session_, "#free", backend_of("#free"), {quad_at(60, 25)})));
}

TEST_F(Locate, RefindsByRoleAndNameOnlyForReferencedRoles) {
  // The index counts from zero in document order: 1 is the second "Save" button, #under. That it
  // is covered does not matter here, as this search works by role and name and not by position.
  auto second = run(rt_, find_node_id_by_role_name(client_, session_, "button", "Save", 1, std::nullopt, {}));
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, backend_of("#under"));
  // Without an index the first match is taken, the same as index 0.
  auto first = run(rt_, find_node_id_by_role_name(client_, session_, "button", "Save", std::nullopt, std::nullopt, {}));
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, backend_of("#free"));
  // There are two "Save" buttons, so index 2 is past the end; it is an error and does not fall
  // back to another match.
  EXPECT_EQ(run(rt_, find_node_id_by_role_name(client_, session_, "button", "Save", 2, std::nullopt, {})).error(),
            "Could not locate element with role=button name=Save");
  // The page has unnamed generic nodes, but they are never re-found.
  EXPECT_EQ(run(rt_, find_node_id_by_role_name(client_, session_, "generic", "", std::nullopt, std::nullopt, {}))
                .error(),
            "Could not locate element with role=generic name=");
}

}  // namespace
}  // namespace corvane::element
