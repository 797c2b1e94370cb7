#include "cli/src/native/snapshot/cursor_interactive.hpp"

#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/src/native/snapshot/capture/capture.hpp"
#include "tests/cpp/snapshot/page_session.hpp"
#include "tests/support/fixture_server.hpp"

namespace corvane::snapshot {
namespace {

using cdp::test::run;
using corvane::testing::FixtureResponse;
using json::Json;
using corvane::testing::FixtureServer;

constexpr const char* kPage = R"(<!doctype html><html><body>
<style>div, label, span { display: block; min-height: 10px; } .hide { display: none; }</style>
<div id="click" onclick="1">Click me</div>
<div id="ptr" style="cursor: pointer">Pointer <span id="inherit" style="cursor: pointer">inherited</span></div>
<div id="tabneg" tabindex="-1">minus one</div>
<div id="cefalse" contenteditable="false">not editable</div>
<div id="tab0" tabindex="0">focus</div>
<div id="edit" contenteditable="">edit</div>
<div id="both" onclick="1" contenteditable="true">both</div>
<button id="btn" onclick="1">Button</button>
<a id="anchor" onclick="1">Anchor</a>
<div id="roletab" role="TAB" onclick="1">Tab</div>
<div aria-hidden="true"><div id="hid" onclick="1">hidden</div></div>
<div hidden><div id="hid2" onclick="1">hidden</div></div>
<section aria-hidden="true"><div><div id="hid3" onclick="1">deep</div></div><div id="hid4" onclick="1">x</div></section>
<div id="after" onclick="1">after</div>
<div id="zero" onclick="1" style="width: 0">zero</div>
<label id="radio" style="cursor: pointer">Small <input type="radio" class="hide" checked></label>
<label id="mixed" style="cursor: pointer">Some <input id="mixedbox" type="checkbox" class="hide"></label>
<label id="opacity" style="cursor: pointer">Seen <input type="checkbox" style="opacity: 0"></label>
<div id="long" onclick="1">  aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb</div>
<div id="prop">by property</div>
<div id="foreign" data-__cv-ci="0">page's own attribute</div>
<script>
document.getElementById('mixedbox').indeterminate = true;
document.getElementById('prop').onclick = function () {};
</script>
</body></html>)";

// A page that copies every mark it sees onto an element of its choosing.
constexpr const char* kCopyingPage = R"(<!doctype html><html><body>
<div id="real" onclick="1">Real</div>
<div id="decoy" style="height: 20px">Decoy</div>
<div id="other" onclick="1">Other</div>
<script>
window.seen = [];
new MutationObserver(function (records) {
  records.forEach(function (r) {
    var v = r.target.getAttribute('data-__cv-ci');
    if (v === null) return;
    window.seen.push(v);
    if (r.target.id === 'real') document.getElementById('decoy').setAttribute('data-__cv-ci', v);
  });
}).observe(document.body, {attributes: true, subtree: true, attributeFilter: ['data-__cv-ci']});
</script>
</body></html>)";

// A scan that takes 300 ms: reading the first element's click handler
// blocks, so the marks after it are set well after the scan began.
constexpr const char* kSlowPage = R"(<!doctype html><html><body>
<div id="slow" tabindex="0">Slow</div>
<div id="later" onclick="1">Later</div>
<script>
Object.defineProperty(document.getElementById('slow'), 'onclick', {get: function () {
  for (var start = Date.now(); Date.now() - start < 300;) {}
  return null;
}});
</script>
</body></html>)";

class CursorScan : public testing::PageSession {
 protected:
  void SetUp() override {
    PageSession::SetUp();
    server_.route("/page", [](const auto&) { return FixtureResponse::html(kPage); });
    server_.route("/copying", [](const auto&) { return FixtureResponse::html(kCopyingPage); });
    server_.route("/slow", [](const auto&) { return FixtureResponse::html(kSlowPage); });
  }

  std::int64_t backend_of(const std::string& id) {
    auto object = run(rt_, client_->send_command_typed<cdp::EvaluateResult>(
                               "Runtime.evaluate",
                               cdp::EvaluateParams{"document.getElementById('" + id + "')", false, false}, session_));
    EXPECT_TRUE(object && object->result.objectId) << id;
    if (!object || !object->result.objectId) return -1;
    Json params = Json::object();
    params["objectId"] = *object->result.objectId;
    auto node = run(rt_, client_->send_command("DOM.describeNode", std::move(params), session_));
    EXPECT_TRUE(node) << id;
    return node ? node->at("node").at("backendNodeId").get<std::int64_t>() : -1;
  }

  CursorElements scan() {
    auto found = run(rt_, find_cursor_interactive_elements(client_, session_));
    EXPECT_TRUE(found) << found.error();
    return found ? *found : CursorElements{};
  }

  // The elements found, by id.
  std::map<std::string, CursorElementInfo> scan_by_id(const std::vector<std::string>& ids) {
    auto found = scan();
    std::map<std::string, CursorElementInfo> by_id;
    for (const auto& id : ids) {
      auto at = found.find(backend_of(id));
      if (at != found.end()) by_id.emplace(id, at->second);
    }
    EXPECT_EQ(by_id.size(), found.size()) << "an element outside the list was found";
    return by_id;
  }

  FixtureServer server_;
};

TEST_F(CursorScan, FindsControlsWithoutInteractiveRoles) {
  load(server_.url("/page"));
  std::vector<std::string> ids = {"click", "ptr", "inherit", "tabneg", "cefalse", "tab0", "edit", "both", "btn",
                                  "anchor", "roletab", "hid", "hid2", "hid3", "hid4", "after", "zero", "radio", "mixed", "opacity", "long",
                                  "prop", "foreign"};
  auto found = scan_by_id(ids);
  using H = HiddenInputType;
  const std::map<std::string, CursorElementInfo> expected = {
      {"click", {"clickable", {"onclick"}, "Click me", {}, {}}},
      {"ptr", {"clickable", {"cursor:pointer"}, "Pointer inherited", {}, {}}},
      {"tab0", {"focusable", {"tabindex"}, "focus", {}, {}}},
      {"edit", {"editable", {"contenteditable"}, "edit", {}, {}}},
      {"both", {"clickable", {"onclick", "contenteditable"}, "both", {}, {}}},
      {"after", {"clickable", {"onclick"}, "after", {}, {}}},
      {"radio", {"clickable", {"cursor:pointer"}, "Small", H::radio, "true"}},
      {"mixed", {"clickable", {"cursor:pointer"}, "Some", H::checkbox, "mixed"}},
      {"opacity", {"clickable", {"cursor:pointer"}, "Seen", {}, {}}},
      {"long", {"clickable", {"onclick"}, std::string(99, 'a'), {}, {}}},
      {"prop", {"clickable", {"onclick"}, "by property", {}, {}}},
  };
  for (const auto& [id, info] : expected) {
    auto at = found.find(id);
    ASSERT_NE(at, found.end()) << id;
    EXPECT_EQ(at->second, info) << id << ": " << at->second.kind << " \"" << at->second.text << "\"";
  }
  for (const auto& [id, info] : found) EXPECT_TRUE(expected.contains(id)) << id << " should not be listed";
  // Only this scan's marks are gone; the page's own attribute stays.
  EXPECT_EQ(value("document.querySelectorAll('[data-__cv-ci]').length"), Json(1));
  EXPECT_EQ(value("document.getElementById('foreign').getAttribute('data-__cv-ci')"), Json("0"));
}

TEST_F(CursorScan, CopiedMarkIsRefusedAndEachScanUsesAFreshValue) {
  load(server_.url("/copying"));
  auto found = scan_by_id({"real", "decoy", "other"});
  EXPECT_FALSE(found.contains("decoy"));
  EXPECT_FALSE(found.contains("real"));  // its index now names two nodes
  EXPECT_TRUE(found.contains("other"));
  EXPECT_EQ(value("document.querySelectorAll('[data-__cv-ci]').length"), Json(0));

  scan();
  auto seen = value("window.seen");
  ASSERT_TRUE(seen.is_array());
  std::set<std::string> tokens;
  for (const auto& v : seen) {
    auto text = v.get<std::string>();
    auto colon = text.find(':');
    ASSERT_NE(colon, std::string::npos) << text;
    EXPECT_GE(colon, 32u) << text;
    tokens.insert(text.substr(0, colon));
  }
  EXPECT_EQ(tokens.size(), 2u) << seen.dump();
}

// The query for the marks is sent while the scan still runs; the page
// answers it after the scan, so it finds every mark.
TEST_F(CursorScan, QuerySentDuringALongScanFindsEveryMark) {
  load(server_.url("/slow"));
  auto found = scan_by_id({"slow", "later"});
  EXPECT_EQ(found.size(), 2u);
  EXPECT_TRUE(found.contains("later"));
  EXPECT_EQ(value("document.querySelectorAll('[data-__cv-ci]').length"), Json(0));
}

// In a snapshot the marks' query goes out before the accessibility tree and
// its answer comes after the scan: the long scan's elements are listed.
TEST_F(CursorScan, SnapshotListsTheElementsOfALongScan) {
  load(server_.url("/slow"));
  RefMap refs = RefMap::create();
  SnapshotOptions options;
  options.interactive = true;
  auto text = run(rt_, take_snapshot(client_, session_, options, refs, std::nullopt, {}));
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text,
            "- generic \"Slow\" [ref=e1] focusable [tabindex]\n"
            "- generic \"Later\" [ref=e2] clickable [onclick]");
  EXPECT_EQ(value("document.querySelectorAll('[data-__cv-ci]').length"), Json(0));
}

TEST_F(CursorScan, PageWithoutBodyOrWithoutCandidates) {
  load(server_.url("/copying"));
  ASSERT_EQ(value("document.body.remove(); !document.body"), Json(true));
  EXPECT_TRUE(scan().empty());
}

TEST(CursorMark, OnlyThisScansMarksCarryAnIndex) {
  const std::vector<std::pair<std::string, std::optional<std::size_t>>> cases = {
      {"abc:0", 0}, {"abc:17", 17}, {"abc:+3", 3}, {"abc:", std::nullopt}, {"abc:1x", std::nullopt},
      {"abc:-1", std::nullopt}, {"abd:1", std::nullopt}, {"0", std::nullopt}, {"abc1", std::nullopt},
      {"abc:99999999999999999999999", std::nullopt},
  };
  for (const auto& [value, index] : cases) EXPECT_EQ(parse_cursor_mark(value, "abc"), index) << value;
  EXPECT_EQ(parse_cursor_mark(":1", ""), std::nullopt);
}

TEST(CursorElementInfo, FlagsNeedBooleans) {
  auto info = cursor_element_info(Json::parse(
      R"({"text": "  Go \n", "hasOnClick": 1, "hasCursorPointer": false, "hasTabIndex": true, "isEditable": "yes",
          "hiddenInputType": "switch", "hiddenInputChecked": null})"));
  EXPECT_EQ(info, (CursorElementInfo{"focusable", {"tabindex"}, "Go", std::nullopt, std::nullopt}));
}

}  // namespace
}  // namespace corvane::snapshot
