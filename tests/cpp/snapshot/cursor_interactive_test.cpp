/*
 * Runs the cursor scan in a real Chromium against pages from a local fixture server and checks
 * which elements it lists, with what kind, hints and text. The CursorScan fixture registers every
 * page before a test loads one. Scan results are keyed by backend node id, so the tests resolve
 * DOM ids to those numbers before comparing. The scan marks elements with the data-__cv-ci
 * attribute while it runs, and several tests count what is left of these marks afterwards. Two
 * tests at the end check mark parsing and the decoding of one element's JSON without a browser.
 */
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

// Each id is one case, and the page mixes elements to list with elements to skip. #inherit sets
// its own pointer but sits in a parent that already has one. #opacity's checkbox is transparent
// yet still laid out, unlike the display: none inputs in #radio and #mixed. The script sets what
// markup cannot express: the indeterminate state, and a click handler that exists only as a
// property.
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

// A page where nothing of the page's own names the cursor: the browser's
// sheet gives links and link areas (and so what they hold) a pointer, and
// nothing else.
constexpr const char* kNoCursorPage = R"(<!doctype html><html><body>
<div id="click" onclick="1">Click</div>
<div id="tab" tabindex="0">Tab</div>
<div id="edit" contenteditable="true">Edit</div>
<div id="prop">By property</div>
<div id="badclick" onclick="{">Bad handler</div>
<a id="link" href="#x">Link <span id="inner">inner <b id="deep">deep</b></span>
  <span id="linkclick" onclick="1">inner click</span><span id="linktab" tabindex="0">inner tab</span></a>
<div contenteditable="true" id="region">Region <a href="#e">edited <span id="editedclick" onclick="1">x</span></a></div>
<svg width="40" height="40"><a href="#y"><rect id="svgrect" width="40" height="40"/></a></svg>
<details open><summary id="sum">Summary <span id="suminner">s</span></summary>Body</details>
<label id="label">Label <input type="checkbox"></label>
<button id="btn">B <span id="btninner">b</span></button>
<map name="m"><area id="area" href="#a" shape="rect" coords="0,0,10,10"></map><img usemap="#m" width="10" height="10" alt="">
<map name="v"><area id="shownarea" href="#v" style="display: block; width: 20px; height: 20px"></map>
<div hidden style="display: block"><div id="hiddenclick" onclick="1">h</div></div>
<div aria-hidden="true"><div id="ariahiddenclick" onclick="1">a</div></div>
<script>document.getElementById('prop').onclick = function () {};</script>
</body></html>)";

// One source each of a pointer cursor for #target, the rest of the page
// without one.
struct PointerSource {
  // Printed when an expectation fails, because the route itself only carries an index.
  std::string name;
  // Placed inside the page's head, for sources that are style sheets.
  std::string head;
  // Must contain the element with id target; it is placed after the #plain element.
  std::string body;
  // Runs after the body markup, so it can look #target up by id.
  std::string script;
  // Empty for the SVG rect, which has no text, and for the two shadow hosts, whose words are in
  // the shadow tree and not in their own children.
  std::string text;  // #target's
};

// Builds the table of pointer sources. other_origin is the base address of the second server, used
// by the row that links a sheet from another origin.
std::vector<PointerSource> pointer_sources(const std::string& other_origin) {
  // Used by the rows whose pointer comes from a sheet or a script, so the element itself gives no
  // hint of it.
  const std::string target = R"(<div id="target">Target</div>)";
  // The same rule is wrapped in different ways below, so those rows differ only in how the rule
  // reaches the element.
  const std::string rule = "#target { cursor: pointer }";
  // A row's position becomes its route number, so rows can be added anywhere without touching the
  // test that loops over them.
  return {
      {"style attribute", "", R"(<div id="target" style="cursor: pointer">Target</div>)", "", "Target"},
      {"escaped style attribute", "", R"(<div id="target" style="cur\73 or: pointer">Target</div>)", "", "Target"},
      {"set by script", "", target, "document.getElementById('target').style.cursor = 'pointer';", "Target"},
      {"style rule", "<style>" + rule + "</style>", target, "", "Target"},
      {"nested conditions", "<style>@media all { @supports (display: block) { @layer l { " + rule + " } } }</style>",
       target, "", "Target"},
      {"nested rule", "<style>body { & > #target { cursor: pointer } }</style>", target, "", "Target"},
      {"rule beside a pseudo-element", "<style>p::before, #target { cursor: pointer }</style>", target, "", "Target"},
      {"rule of a state", "<style>#target:not(:hover) { cursor: pointer }</style>", target, "", "Target"},
      {"scoped rule", "<style>@scope (body) { :scope #target { cursor: pointer } }</style>", target, "", "Target"},
      {"import", "<style>@import url(/pointer.css);</style>", target, "", "Target"},
      {"other origin", "<link rel=\"stylesheet\" href=\"" + other_origin + "/pointer.css\">", target, "", "Target"},
      {"adopted sheet", "", target,
       "var sheet = new CSSStyleSheet(); sheet.replaceSync('" + rule + "'); document.adoptedStyleSheets = [sheet];",
       "Target"},
      {"keyframes", "<style>@keyframes k { from, to { cursor: pointer } } #target { animation: k 10000s }</style>",
       target, "", "Target"},
      {"animation", "", target,
       "document.getElementById('target').animate([{cursor: 'pointer'}, {cursor: 'pointer'}], {duration: 1e7});",
       "Target"},
      {"SVG attribute", "",
       R"(<svg width="40" height="40"><rect id="target" cursor="pointer" width="40" height="40"/></svg>)", "", ""},
      {"host rule", "", R"(<div id="target"></div>)",
       "document.getElementById('target').attachShadow({mode: 'open'}).innerHTML = "
       "'<style>:host { cursor: pointer }</style>Shadow';",
       ""},
      {"closed host rule", "", R"(<x-target id="target"></x-target>)",
       "document.getElementById('target').attachShadow({mode: 'closed'}).innerHTML = "
       "'<style>:host { cursor: pointer; display: block }</style>Shadow';",
       ""},
      {"link around a slot", "", R"(<div id="host"><span id="target">Target</span></div>)",
       "document.getElementById('host').attachShadow({mode: 'open'}).innerHTML = '<a href=\"#s\"><slot></slot></a>';",
       "Target"},
  };
}

// Fixture that joins the browser session of PageSession with two page servers and offers the scan
// result in a form that can be compared by DOM id.
class CursorScan : public testing::PageSession {
 protected:
  void SetUp() override {
    // Starts the browser and attaches a blank page; the routes below only have to exist before a
    // test calls load.
    PageSession::SetUp();
    server_.route("/page", [](const auto&) { return FixtureResponse::html(kPage); });
    server_.route("/copying", [](const auto&) { return FixtureResponse::html(kCopyingPage); });
    server_.route("/slow", [](const auto&) { return FixtureResponse::html(kSlowPage); });
    server_.route("/no-cursor", [](const auto&) { return FixtureResponse::html(kNoCursorPage); });
    // Both servers serve the same sheet: the import row fetches it from the page's own server, the
    // other origin row from other_.
    for (auto* server : {&server_, &other_}) server->route("/pointer.css", [](const auto&) {
      FixtureResponse css;
      css.headers = {{"Content-Type", "text/css"}};
      css.body = "#target { cursor: pointer }";
      return css;
    });
    // other_ has to be reachable by now, because its address is written into the page text of one
    // row.
    sources_ = pointer_sources(other_.url(""));
    for (std::size_t i = 0; i < sources_.size(); ++i) {
      const auto& source = sources_[i];
      // #plain comes first as the control without a pointer. The script comes last, after the
      // markup it refers to has been parsed.
      std::string page = "<!doctype html><html><head>" + source.head + "</head><body><div id=\"plain\">Plain</div>" +
                         source.body + "<script>" + source.script + "</script></body></html>";
      // The page is captured by value because the handler is called long after this loop's local
      // string is gone.
      server_.route("/source/" + std::to_string(i), [page](const auto&) { return FixtureResponse::html(page); });
    }
  }

  // Resolves a DOM id in two steps: evaluating the lookup yields a handle to the element, and
  // DOM.describeNode turns that handle into the backend node id the scan uses as its key. A failed
  // lookup is recorded as a test failure and gives -1.
  std::int64_t backend_of(const std::string& id) {
    auto object = run(rt_, client_->send_command_typed<cdp::EvaluateResult>(
                               "Runtime.evaluate",
                               cdp::EvaluateParams{"document.getElementById('" + id + "')", false, false}, session_));
    // An id that is not in the page evaluates to null, which has no object id, so a misspelt id in
    // a test's list fails here by name.
    EXPECT_TRUE(object && object->result.objectId) << id;
    // EXPECT_TRUE does not leave the function, so this return protects the dereference below.
    if (!object || !object->result.objectId) return -1;
    Json params = Json::object();
    params["objectId"] = *object->result.objectId;
    auto node = run(rt_, client_->send_command("DOM.describeNode", std::move(params), session_));
    EXPECT_TRUE(node) << id;
    // The describe call can fail as well, for example if the element's handle is gone; the failure
    // has been recorded above.
    return node ? node->at("node").at("backendNodeId").get<std::int64_t>() : -1;
  }

  // Runs the scan once on the loaded page. An error becomes a test failure and an empty result, so
  // callers can go on without checking.
  CursorElements scan() {
    auto found = run(rt_, find_cursor_interactive_elements(client_, session_));
    // The streamed error is only evaluated when the expectation fails, so error() is not called on
    // a successful result.
    EXPECT_TRUE(found) << found.error();
    return found ? *found : CursorElements{};
  }

  // The elements found, by id.
  std::map<std::string, CursorElementInfo> scan_by_id(const std::vector<std::string>& ids) {
    // One scan serves the whole list; the ids are resolved afterwards, when the scan has finished
    // with the page.
    auto found = scan();
    std::map<std::string, CursorElementInfo> by_id;
    for (const auto& id : ids) {
      // An id the scan did not list is left out of the map without a failure, so tests can name
      // elements they expect to be skipped.
      auto at = found.find(backend_of(id));
      if (at != found.end()) by_id.emplace(id, at->second);
    }
    // Distinct ids resolve to distinct nodes, so equal sizes prove that nothing outside the list
    // was found. On /page 23 ids are passed and 11 should remain, matching 11 scan entries; a
    // twelfth entry on an unnamed element would break the equality.
    EXPECT_EQ(by_id.size(), found.size()) << "an element outside the list was found";
    return by_id;
  }

  // Serves the pages under test.
  FixtureServer server_;
  FixtureServer other_;  // another port: another origin, whose sheets the page cannot read
  // Filled in SetUp; index i here is the same i as in the route /source/i.
  std::vector<PointerSource> sources_;
};

TEST_F(CursorScan, FindsControlsWithoutInteractiveRoles) {
  load(server_.url("/page"));
  // Names the elements to skip as well as those to list. Leaving a skipped one out would turn its
  // wrong listing into the vaguer failure inside scan_by_id.
  std::vector<std::string> ids = {"click", "ptr", "inherit", "tabneg", "cefalse", "tab0", "edit", "both", "btn",
                                  "anchor", "roletab", "hid", "hid2", "hid3", "hid4", "after", "zero", "radio", "mixed", "opacity", "long",
                                  "prop", "foreign"};
  auto found = scan_by_id(ids);
  using H = HiddenInputType;
  // Each value gives kind, hints, text, hidden input type and checked state. In "both" the click
  // handler decides the kind, while contenteditable still appears as a hint. Only an input that is
  // not displayed lends its type and state to the label, so "opacity" has neither. The text of
  // "long" is trimmed and cut: the b's are dropped, and so is the blank before them.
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
    // Has to be an ASSERT, since the iterator is dereferenced in the next statement.
    ASSERT_NE(at, found.end()) << id;
    EXPECT_EQ(at->second, info) << id << ": " << at->second.kind << " \"" << at->second.text << "\"";
  }
  // The loop above finds missing or wrong entries, this one finds surplus ones, so together they
  // check equality while naming the id concerned.
  for (const auto& [id, info] : found) EXPECT_TRUE(expected.contains(id)) << id << " should not be listed";
  // Only this scan's marks are gone; the page's own attribute stays.
  EXPECT_EQ(value("document.querySelectorAll('[data-__cv-ci]').length"), Json(1));
  // The value "0" has no token before it, so it does not count as one of the scan's marks:
  // #foreign is neither listed nor stripped.
  EXPECT_EQ(value("document.getElementById('foreign').getAttribute('data-__cv-ci')"), Json("0"));
}

// Loads every row of the table in turn; the scan must give the same answer for each, apart from
// the text.
TEST_F(CursorScan, FindsThePointerWhateverSourceSetsIt) {
  for (std::size_t i = 0; i < sources_.size(); ++i) {
    const auto& source = sources_[i];
    load(server_.url("/source/" + std::to_string(i)));
    // Confirms that the browser itself computes a pointer for this row. Without this check, a
    // source that did not take effect would look like an error in the scan.
    ASSERT_EQ(value("getComputedStyle(document.getElementById('target')).cursor"), Json("pointer")) << source.name;
    // "plain" is passed although it must not be found, so that a wrong listing shows up in the
    // comparison under its own name.
    auto found = scan_by_id({"target", "plain"});
    const CursorElementInfo expected{"clickable", {"cursor:pointer"}, source.text, {}, {}};
    // Comparing whole maps checks both that #target is present with the right details and that
    // #plain is absent.
    EXPECT_EQ(found, (std::map<std::string, CursorElementInfo>{{"target", expected}})) << source.name;
  }
}

TEST_F(CursorScan, WithoutAnAuthorCursorListsHandlersAndNotWhatLinksHold) {
  load(server_.url("/no-cursor"));
  // #deep only inherits its pointer from the link two levels up. This shows that the page does
  // hold elements with a pointer although its own styles name no cursor.
  ASSERT_EQ(value("getComputedStyle(document.getElementById('deep')).cursor"), Json("pointer"));
  std::vector<std::string> ids = {"click", "tab", "edit", "prop", "badclick", "link", "inner", "deep",
                                  "linkclick", "linktab", "region", "editedclick", "svgrect", "sum", "suminner",
                                  "label", "btn", "btninner", "area", "shownarea", "hiddenclick", "ariahiddenclick"};
  // The link and the plain elements inside it are missing here, yet #linkclick and #linktab are
  // listed because they bring a handler or a tabindex of their own, with the pointer as an extra
  // hint. #badclick counts although its handler is not valid script. #hiddenclick stays out
  // because an ancestor has the hidden attribute, even though that ancestor is displayed.
  const std::map<std::string, CursorElementInfo> expected = {
      {"click", {"clickable", {"onclick"}, "Click", {}, {}}},
      {"tab", {"focusable", {"tabindex"}, "Tab", {}, {}}},
      {"edit", {"editable", {"contenteditable"}, "Edit", {}, {}}},
      {"prop", {"clickable", {"onclick"}, "By property", {}, {}}},
      {"badclick", {"clickable", {"onclick"}, "Bad handler", {}, {}}},
      {"linkclick", {"clickable", {"cursor:pointer", "onclick"}, "inner click", {}, {}}},
      {"linktab", {"clickable", {"cursor:pointer", "tabindex"}, "inner tab", {}, {}}},
      {"region", {"editable", {"contenteditable"}, "Region edited x", {}, {}}},
      // An editable link has a text cursor.
      {"editedclick", {"clickable", {"onclick"}, "x", {}, {}}},
      // A link area is a pointer of its own, seen where the page lays it out.
      {"shownarea", {"clickable", {"cursor:pointer"}, "", {}, {}}},
  };
  // An exact comparison, so the ids that are absent from the expected map are checked as not
  // listed.
  EXPECT_EQ(scan_by_id(ids), expected);
}

TEST_F(CursorScan, CopiedMarkIsRefusedAndEachScanUsesAFreshValue) {
  load(server_.url("/copying"));
  // While the scan's marks are in place, the page's observer copies the mark of #real onto #decoy,
  // so both carry the same index when the marks are read back.
  auto found = scan_by_id({"real", "decoy", "other"});
  EXPECT_FALSE(found.contains("decoy"));
  EXPECT_FALSE(found.contains("real"));  // its index now names two nodes
  // One ambiguous index costs only the elements that share it; the rest of the scan stays usable.
  EXPECT_TRUE(found.contains("other"));
  // The copy on #decoy was set by the page and not by the scan, yet it has to be gone as well.
  EXPECT_EQ(value("document.querySelectorAll('[data-__cv-ci]').length"), Json(0));

  // Runs only to make the page record a second set of marks; its result is not needed.
  scan();
  auto seen = value("window.seen");
  ASSERT_TRUE(seen.is_array());
  // A set, since a scan's marks all share the part before the colon: marks such as t:0 and t:1 add
  // the single entry t.
  std::set<std::string> tokens;
  for (const auto& v : seen) {
    auto text = v.get<std::string>();
    auto colon = text.find(':');
    // Stops the test here, because the substr below needs a real position.
    ASSERT_NE(colon, std::string::npos) << text;
    // The colon's position equals the token's length, so this asks for at least 32 characters.
    EXPECT_GE(colon, 32u) << text;
    tokens.insert(text.substr(0, colon));
  }
  // Two scans must leave two different tokens; a single one would mean that the second scan reused
  // the first one's value.
  EXPECT_EQ(tokens.size(), 2u) << seen.dump();
}

// The query for the marks is sent while the scan still runs; the page
// answers it after the scan, so it finds every mark.
TEST_F(CursorScan, QuerySentDuringALongScanFindsEveryMark) {
  load(server_.url("/slow"));
  // #slow is listed for its tabindex alone, as its onclick getter returns null after the wait.
  auto found = scan_by_id({"slow", "later"});
  EXPECT_EQ(found.size(), 2u);
  // #later is marked after the 300 ms wait, so it is the element that a query answered too early
  // would miss.
  EXPECT_TRUE(found.contains("later"));
  EXPECT_EQ(value("document.querySelectorAll('[data-__cv-ci]').length"), Json(0));
}

// In a snapshot the marks' query goes out before the accessibility tree and
// its answer comes after the scan: the long scan's elements are listed.
TEST_F(CursorScan, SnapshotListsTheElementsOfALongScan) {
  load(server_.url("/slow"));
  // A new map starts counting at 1, which is why the expected text has e1 and e2.
  RefMap refs = RefMap::create();
  SnapshotOptions options;
  options.interactive = true;
  auto text = run(rt_, take_snapshot(client_, session_, options, refs, std::nullopt, {}));
  ASSERT_TRUE(text) << text.error();
  // Both lines are plain generic elements that appear only because the scan found them. References
  // are numbered in page order, and the text has no final line feed.
  EXPECT_EQ(*text,
            "- generic \"Slow\" [ref=e1] focusable [tabindex]\n"
            "- generic \"Later\" [ref=e2] clickable [onclick]");
  // The marks have to be gone after a whole snapshot too, not just after a direct scan.
  EXPECT_EQ(value("document.querySelectorAll('[data-__cv-ci]').length"), Json(0));
}

TEST_F(CursorScan, PageWithoutBodyOrWithoutCandidates) {
  load(server_.url("/copying"));
  // Removes the body and checks the result in one evaluation; the value of the last expression is
  // what comes back.
  ASSERT_EQ(value("document.body.remove(); !document.body"), Json(true));
  // scan() also expects success, so a page without a body has to give an empty result and not an
  // error.
  EXPECT_TRUE(scan().empty());
}

TEST(CursorMark, OnlyThisScansMarksCarryAnIndex) {
  // A mark is the scan's token, a colon and a decimal index. A leading plus is accepted, so
  // "abc:+3" gives 3, while a minus, trailing letters, a missing number, another token or a number
  // too large for the index type give no index.
  const std::vector<std::pair<std::string, std::optional<std::size_t>>> cases = {
      {"abc:0", 0}, {"abc:17", 17}, {"abc:+3", 3}, {"abc:", std::nullopt}, {"abc:1x", std::nullopt},
      {"abc:-1", std::nullopt}, {"abd:1", std::nullopt}, {"0", std::nullopt}, {"abc1", std::nullopt},
      {"abc:99999999999999999999999", std::nullopt},
  };
  for (const auto& [value, index] : cases) EXPECT_EQ(parse_cursor_mark(value, "abc"), index) << value;
  // With an empty token the text before the colon would match, yet no index may come out.
  EXPECT_EQ(parse_cursor_mark(":1", ""), std::nullopt);
}

TEST(CursorElementInfo, FlagsNeedBooleans) {
  // The number 1 and the string "yes" are not booleans and count as false, so only hasTabIndex is
  // left and the kind is focusable. "switch" is not a known input type and a null state is no
  // state, so both optional fields stay empty. The text loses its outer blanks.
  auto info = cursor_element_info(Json::parse(
      R"({"text": "  Go \n", "hasOnClick": 1, "hasCursorPointer": false, "hasTabIndex": true, "isEditable": "yes",
          "hiddenInputType": "switch", "hiddenInputChecked": null})"));
  EXPECT_EQ(info, (CursorElementInfo{"focusable", {"tabindex"}, "Go", std::nullopt, std::nullopt}));
}

}  // namespace
}  // namespace corvane::snapshot
