// The snapshot command with the accessibility tree's reply read record by
// record, read whole (a generic value, then records), and computed in the
// page where the options take that route, in the same page: the text, the
// reference table and the command's delta answers are the same, on the
// benchmark pages, on a page with frames (one cross-site), shadow roots,
// content skipped off screen, footnote links and hidden, aria-hidden and
// ignored nodes, and on small pages of the browser tree's own parts, under
// every option.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/src/native/actions/navigation/navigation.hpp"
#include "cli/src/native/actions/snapshot/snapshot.hpp"
#include "cli/src/native/actions/state.hpp"
#include "cli/src/native/snapshot/capture/capture.hpp"
#include "cli/src/native/snapshot/capture/page_tree.hpp"
#include "cli/src/runtime/runtime.hpp"
#include "cli/src/util/process.hpp"
#include "tests/support/browser_state.hpp"
#include "tests/support/fixture_server.hpp"

namespace corvane::snapshot {
namespace {

namespace fs = std::filesystem;
using corvane::testing::FixtureRequest;
using corvane::testing::FixtureResponse;
using corvane::testing::FixtureServer;
using json::Json;

// The export read record by record or whole, or the options' own route
// (computed in the page where they take it).
enum class Reading { records, whole, page };

// Option sets every page is captured with; `selector` is filled per page.
std::vector<Json> option_sets(const std::string& selector) {
  return {
      Json::object(),
      {{"interactive", true}},
      {{"maxDepth", 3u}},
      {{"compact", true}},
      {{"interactive", true}, {"compact", true}},
      {{"interactive", true}, {"maxDepth", 2u}},
      {{"interactive", true}, {"urls", true}},
      {{"urls", true}},
      {{"selector", selector}},
      {{"selector", selector}, {"interactive", true}, {"maxDepth", 2u}},
  };
}

constexpr const char* kFixture = R"(<title>Readings</title>
<main id=main>
<h1>Readings</h1><h3>Level three</h3>
<nav aria-label=Site><a href=/one>One</a> <a href="/two?x=1#y">Two</a></nav>
<form id=form>
  <label>Name <input id=name value=Ann required></label>
  <label><input type=checkbox checked> Agree</label>
  <label><input type=checkbox id=mixed> Mixed</label>
  <input type=range min=0 max=10 value=3 aria-label=Amount>
  <select aria-label=Pick><option>A</option><option selected>B</option></select>
  <select multiple aria-label=Many><option selected>M1</option><option>M2</option></select>
  <button type=button disabled>Off</button>
  <button type=button aria-expanded=false>Menu</button>
  <div role=tablist><div role=tab aria-selected=true>Tab one</div><div role=tab aria-selected=false>Tab two</div></div>
  <textarea aria-label=Notes>some notes</textarea>
  <label style="cursor:pointer">Hidden box <input type=checkbox style="display:none"></label>
</form>
<div id=host>light child</div>
<div id=closed></div>
<div hidden><button>Hidden by attribute</button></div>
<div style="display:none"><button>Hidden by style</button></div>
<div style="visibility:hidden"><button>Invisible</button></div>
<div aria-hidden=true><button>Aria hidden</button><a href=/x>Aria hidden link</a></div>
<div role=presentation><span role=none>Presentation text</span></div>
<table role=presentation><tr><td>Layout cell</td></tr></table>
<div onclick="1" style="cursor:pointer">Clickable div</div>
<p>Repeated <b>bold</b> text and <span>runs</span> together</p>
<button>Save</button><button>Save</button>
<details open><summary>More</summary><p>Inside details</p></details>
<ul><li>one</li><li>two<ul><li>deep<ul><li>deeper <a href=/deep>Deep link</a></li></ul></li></ul></li></ul>
<p>Noted<a role=doc-noteref href=#fn>[1]</a></p><p id=fn><a role=doc-backlink href=#main>Back</a> The note</p>
<section style="content-visibility:auto;position:absolute;top:6000px"><h2>Skipped</h2><a href=/far>Far link</a></section>
</main>
<iframe id=same src=/same title=Same></iframe>
<iframe id=cross src="http://b.test:PORT/cross" title=Cross></iframe>
<script>
document.getElementById('mixed').indeterminate = true;
const open = document.getElementById('host').attachShadow({mode: 'open'});
open.innerHTML = '<h2>Shadow heading</h2><button>Shadow button</button><slot></slot><div id=inner></div>';
open.getElementById('inner').attachShadow({mode: 'open'}).innerHTML = '<a href=/nested>Nested shadow link</a>';
document.getElementById('closed').attachShadow({mode: 'closed'}).innerHTML = '<input aria-label="Closed input">';
</script>)";

constexpr const char* kSameFrame = R"(<title>Same</title><h2>Same frame</h2>
<button id=inner-button>Inner</button><div aria-hidden=true><button>Inner hidden</button></div>
<div id=h></div>
<script>document.getElementById('h').attachShadow({mode: 'open'}).innerHTML = '<a href=/s>Frame shadow link</a>';</script>)";

constexpr const char* kCrossFrame = R"(<title>Cross</title><h2>Cross frame</h2>
<button id=remote>Remote</button><a href=/r>Remote link</a><input aria-label="Remote field" value=v>
<div hidden><button>Remote hidden</button></div>
<div id=h></div>
<script>document.getElementById('h').attachShadow({mode: 'open'}).innerHTML = '<button>Remote shadow</button>';</script>)";

// Renames, removes and adds nodes, so the next snapshot is a delta.
constexpr const char* kChange = R"((() => {
  const added = document.createElement('button');
  added.textContent = 'Added';
  document.body.prepend(added);
  const link = document.querySelector('a');
  if (link) link.remove();
  const text = document.querySelector('h1, h2, p, div');
  if (text) text.append(' changed');
  return true;
})())";

class TreeReadingsTest : public corvane::testing::BrowserStateTest {
 protected:
  void TearDown() override {
    whole_ax_tree_reading() = false;
    export_tree_reading() = false;
    BrowserStateTest::TearDown();
  }

  // `window_size`: the window's "W,H" where the pages' layout depends on it.
  void attach_browser(const char* window_size = nullptr) {
    std::vector<std::string> args{"--site-per-process", "--host-resolver-rules=MAP * 127.0.0.1"};
    if (window_size) args.push_back(std::string("--window-size=") + window_size);
    ASSERT_NO_FATAL_FAILURE(attach({.chromium = {.extra_args = std::move(args)}, .ensure_page = true, .fetch_handler = true}));
    page = state->browser->active_session_id().value();
  }

  // The generator of the bench pages, beside the checkout.
  static std::string bench_page_generator() {
    return std::string(CORVANE_SOURCE_DIR) + "/../shared/bench-pages/gen-pages.js";
  }

  // The bench pages, written by their generator into a scratch folder and
  // served from there.
  void serve_bench_pages() {
    const std::string script = bench_page_generator();
    auto gen = util::spawn({.argv = {"node", script, (pages_dir.path() / "pages").string()},
                            .stdout_mode = util::Stdio::null});
    ASSERT_TRUE(gen) << gen.error().message();
    auto status = gen->wait_for(std::chrono::seconds(60));
    ASSERT_TRUE(status && *status && (*status)->success()) << "gen-pages.js failed";
    pages.emplace(FixtureServer::Options{pages_dir.path() / "pages", std::nullopt});
  }

  void load(const std::string& url) {
    auto navigated = runtime::block_on(rt, actions::navigate_active_page(*state, url, browser::WaitUntil::Load));
    ASSERT_TRUE(navigated) << navigated.error();
    ASSERT_TRUE(drain());
  }

  Json eval(std::string expression) {
    auto v = runtime::block_on(rt, state->browser->evaluate(std::move(expression)));
    return v ? *v : Json("failed: " + v.error());
  }

  // A command on the page's session, which must succeed.
  void send(const std::string& method, Json params) {
    auto sent = runtime::block_on(rt, state->browser->client->send_command(method, std::move(params), page));
    ASSERT_TRUE(sent) << method << ": " << sent.error();
  }

  Json snapshot(Reading reading, Json command) {
    whole_ax_tree_reading() = reading == Reading::whole;
    export_tree_reading() = reading != Reading::page;
    command["action"] = "snapshot";
    auto data = runtime::block_on(rt, actions::handle_snapshot(*state, command));
    whole_ax_tree_reading() = false;
    export_tree_reading() = false;
    EXPECT_TRUE(data) << data.error();
    return data ? *data : Json(nullptr);
  }

  // Both readings under `options`: record by record (a full answer), whole
  // (a delta against it), record by record again (a delta against that).
  // Equal readings give the same stored text and references, the same
  // reference table, and two "unchanged" answers.
  void check_readings(const std::string& label, Json options) {
    SCOPED_TRACE(label + " " + options.dump());
    ASSERT_NO_FATAL_FAILURE(check_fresh(options));
    Json command = options;
    command["delta"] = true;
    command["full"] = true;
    Json first = snapshot(Reading::records, command);
    ASSERT_EQ(first["snapshot"]["kind"], "full") << first.dump();
    const std::uint64_t revision = first["snapshot"]["revision"].get<std::uint64_t>();
    const std::string tree = first["snapshot"]["tree"].get<std::string>();
    const Json refs = first["snapshot"]["refs"];
    const auto table = state->ref_map.entries_sorted();
    EXPECT_FALSE(tree.empty());
    command.erase("full");

    for (auto [reading, step] : {std::pair{Reading::whole, 1u}, std::pair{Reading::page, 2u},
                                 std::pair{Reading::records, 3u}}) {
      SCOPED_TRACE(reading == Reading::whole  ? "read whole"
                   : reading == Reading::page ? "the options' route"
                                              : "read by records again");
      Json answer = snapshot(reading, command);
      const auto& stored = state->snapshot_revisions.at(page);
      EXPECT_EQ(stored.tree, tree);
      EXPECT_EQ(stored.refs, refs);
      EXPECT_EQ(state->ref_map.entries_sorted(), table);
      EXPECT_EQ(answer["snapshot"],
                (Json{{"kind", "unchanged"}, {"baseRevision", revision + step - 1}, {"revision", revision + step}}))
          << answer.dump();
    }
  }

  // The export's and the options' own route each from an empty reference
  // table: the same text, numbering and table.
  void check_fresh(const Json& options) {
    const RefMap empty = RefMap::create();
    std::optional<std::pair<Json, std::vector<std::pair<std::string, RefEntry>>>> exported;
    for (Reading reading : {Reading::records, Reading::page}) {
      SCOPED_TRACE(reading == Reading::page ? "fresh, the options' route" : "fresh, read by records");
      state->ref_map = empty;
      state->snapshot_revisions.clear();
      Json answer = snapshot(reading, options);
      auto table = state->ref_map.entries_sorted();
      if (!exported) exported.emplace(std::move(answer), std::move(table));
      else EXPECT_EQ(*exported, std::pair(answer, table));
    }
  }

  // After a change on the page, the delta each reading reports against the
  // same stored snapshot and reference table.
  void check_change(const std::string& label, Json options = Json::object()) {
    SCOPED_TRACE(label + " changed " + options.dump());
    Json command = options;
    command["delta"] = true;
    command["full"] = true;
    snapshot(Reading::records, command);
    command.erase("full");
    ASSERT_EQ(eval(kChange), Json(true));
    const RefMap refs_before = state->ref_map;
    const auto store_before = state->snapshot_revisions;
    Json whole = snapshot(Reading::whole, command);
    const auto whole_table = state->ref_map.entries_sorted();
    const std::string whole_tree = state->snapshot_revisions.at(page).tree;
    for (Reading reading : {Reading::records, Reading::page}) {
      state->ref_map = refs_before;
      state->snapshot_revisions = store_before;
      Json other = snapshot(reading, command);
      EXPECT_NE(other["snapshot"]["kind"], "unchanged") << other.dump();
      EXPECT_EQ(whole, other);
      EXPECT_EQ(whole_table, state->ref_map.entries_sorted());
      EXPECT_EQ(whole_tree, state->snapshot_revisions.at(page).tree);
    }
  }

  // Whether the page's capture under `options` is computed in the page.
  bool computed_in_page(const Json& options) {
    const std::size_t before = page_tree_captures();
    snapshot(Reading::page, options);
    return page_tree_captures() > before;
  }

  // Every option set, then a change.
  void check_page(const std::string& label, const std::string& selector) {
    for (const Json& options : option_sets(selector)) ASSERT_NO_FATAL_FAILURE(check_readings(label, options));
    ASSERT_NO_FATAL_FAILURE(check_change(label));
    ASSERT_NO_FATAL_FAILURE(check_change(label, {{"interactive", true}}));
  }

  // A list of `count` links: plain content beside a subtree of the
  // browser's, so that the page is not mostly grafted.
  static std::string link_list(int count) {
    std::string list = "<ul>";
    for (int item = 1; item <= count; ++item)
      list += "<li><a href=/n" + std::to_string(item) + ">n" + std::to_string(item) + "</a></li>";
    return list + "</ul>";
  }

  // A small page, and where it must be computed: `either` may decline,
  // `whole` is walked in both outlines without a subtree of the browser's.
  enum class Route { either, interactive, outline, whole };
  struct Part {
    std::string name, html;
    Route route = Route::either;
  };

  // Every route gives the same output on each page, under every option set
  // and after a change; answers how many were computed in the page.
  std::size_t check_parts(const std::vector<Part>& parts) {
    for (std::size_t i = 0; i < parts.size(); ++i)
      server.route("/" + std::to_string(i), [html = parts[i].html](const FixtureRequest&) {
        return FixtureResponse::html("<!doctype html><title>Part</title>" + html);
      });
    std::size_t computed = 0;
    attach_browser();
    for (std::size_t i = 0; i < parts.size() && !HasFatalFailure(); ++i) {
      load(server.url("/" + std::to_string(i)));
      if (HasFatalFailure()) break;
      const std::size_t grafted = page_tree_grafted_captures();
      if (parts[i].route != Route::either) {
        EXPECT_TRUE(computed_in_page({{"interactive", true}})) << parts[i].name;
      }
      if (parts[i].route == Route::outline || parts[i].route == Route::whole) {
        EXPECT_TRUE(computed_in_page(Json::object())) << parts[i].name;
      }
      if (parts[i].route == Route::whole) {
        EXPECT_EQ(page_tree_grafted_captures(), grafted) << parts[i].name << ": a subtree is the browser's";
      }
      const std::size_t before = page_tree_captures();
      for (const Json& options : option_sets("body")) {
        check_readings(parts[i].name, options);
        if (HasFatalFailure()) return computed;
      }
      check_change(parts[i].name, {{"interactive", true}});
      if (!HasFatalFailure() && page_tree_captures() > before) ++computed;
    }
    return computed;
  }

  std::string page;
  corvane::testing::ScratchDir pages_dir;
  std::optional<FixtureServer> pages;
};

TEST_F(TreeReadingsTest, SameOnFramesShadowRootsAndHiddenNodes) {
  const std::string port = std::to_string(server.port());
  std::string outer = kFixture;
  outer.replace(outer.find("PORT"), 4, port);
  server.route("/outer", [outer](const FixtureRequest&) { return FixtureResponse::html(outer); });
  server.route("/same", [](const FixtureRequest&) { return FixtureResponse::html(kSameFrame); });
  server.route("/cross", [](const FixtureRequest&) { return FixtureResponse::html(kCrossFrame); });
  ASSERT_NO_FATAL_FAILURE(attach_browser());
  ASSERT_NO_FATAL_FAILURE(load("http://a.test:" + port + "/outer"));
  ASSERT_TRUE(drain_until([&] { return state->iframe_sessions.size() == 1; }));
  const std::string cross_frame = state->iframe_sessions.begin()->first;
  const Json frames = eval("[...document.querySelectorAll('iframe')].length");
  ASSERT_EQ(frames, Json(2));

  // Both frames' documents are in the text before it is compared: the frames
  // are captured, not left out.
  ASSERT_TRUE(drain_until([&] {
    Json answer = snapshot(Reading::records, Json::object());
    const std::string text = answer.is_object() ? answer.value("snapshot", "") : "";
    return text.find("Inner") != std::string::npos && text.find("Remote shadow") != std::string::npos;
  }));
  Json plain = snapshot(Reading::whole, Json::object());
  const std::string text = plain["snapshot"].get<std::string>();
  for (const char* shown : {"Shadow button", "Nested shadow link", "Closed input", "Remote link", "Frame shadow link",
                            "Far link", "doc-noteref \"[1]\" [ref=", "doc-backlink \"Back\" [ref="})
    EXPECT_NE(text.find(shown), std::string::npos) << shown << "\n" << text;
  for (const char* hidden : {"Hidden by attribute", "Hidden by style", "Aria hidden", "Remote hidden", "Inner hidden"})
    EXPECT_EQ(text.find(hidden), std::string::npos) << hidden << "\n" << text;

  for (const Json& options : option_sets("#host")) ASSERT_NO_FATAL_FAILURE(check_readings("fixture", options));
  ASSERT_NO_FATAL_FAILURE(check_readings("fixture", {{"selector", "#form"}}));

  // The frames themselves, selected: the cross-site one is served by its own session.
  auto tree = runtime::block_on(rt, state->browser->client->send_command_no_params("Page.getFrameTree", page));
  ASSERT_TRUE(tree) << tree.error();
  std::string same_frame;
  for (const auto& child : (*tree)["frameTree"]["childFrames"])
    if (child["frame"]["url"].get<std::string>().ends_with("/same")) same_frame = child["frame"]["id"].get<std::string>();
  ASSERT_FALSE(same_frame.empty());
  for (const auto& [label, frame, selector] :
       {std::tuple{"same frame", same_frame, "#h"}, std::tuple{"cross frame", cross_frame, "#h"}}) {
    state->selected_frame = frame;
    for (const Json& options : option_sets(selector)) ASSERT_NO_FATAL_FAILURE(check_readings(label, options));
  }
  state->selected_frame.reset();
  ASSERT_NO_FATAL_FAILURE(check_change("fixture"));
}

// A capture whose elements all have known ids reads no document snapshot;
// a closed shadow root attached after it, holding content or holding
// nothing (so hiding the host's children), is still seen, and the export is
// read. The page's own script cannot hand the walk ids.
TEST_F(TreeReadingsTest, LaterCapturesSeeClosedShadowRootsAttachedSince) {
  const std::string html =
      "<!doctype html><title>Later</title><div><button>Light</button></div><div id=e><a href=/x>Shown link</a></div>"
      "<h2 id=t>Text heading</h2><p id=n>Para <a href=/y>Para link</a></p>"
      "<script>window.__cvTreeIds = new WeakMap([[document.querySelector('button'), 1]]);"
      "window.__cvTreeFresh = {token: '', elements: []};</script>";
  server.route("/later", [html](const FixtureRequest&) { return FixtureResponse::html(html); });
  ASSERT_NO_FATAL_FAILURE(attach_browser());
  const std::vector<std::pair<std::string, std::string>> roots = {
      {"holding content", "document.getElementById('n').attachShadow({mode: 'closed'}).innerHTML = "
                          "'<button>Inside</button><slot></slot>'"},
      {"empty over elements", "document.getElementById('e').attachShadow({mode: 'closed'})"},
      {"empty over text", "document.getElementById('t').attachShadow({mode: 'closed'})"},
  };
  for (const auto& [label, attach_root] : roots) {
    SCOPED_TRACE(label);
    ASSERT_NO_FATAL_FAILURE(load(server.url("/later")));
    for (const Json& options : {Json{{"interactive", true}}, Json::object()}) {
      ASSERT_NO_FATAL_FAILURE(check_fresh(options));
      const std::size_t before = page_tree_captures_without_snapshot();
      EXPECT_TRUE(computed_in_page(options)) << options.dump();
      EXPECT_EQ(page_tree_captures_without_snapshot(), before + 1) << options.dump();
    }
    ASSERT_EQ(eval(attach_root + ", true"), Json(true));
    for (const Json& options : {Json{{"interactive", true}}, Json::object()}) {
      EXPECT_FALSE(computed_in_page(options)) << options.dump();
      ASSERT_NO_FATAL_FAILURE(check_fresh(options));
    }
  }
}

// A later walk takes the styles the earlier ones read only where the page
// has recalculated none since: a rule added, a sheet adopted or the pointer
// moved over an element changes no node of the document, and the capture
// after it still equals the export.
TEST_F(TreeReadingsTest, LaterCapturesSeeStylesChangedWithoutTheDocument) {
  server.route("/styled", [](const FixtureRequest&) {
    return FixtureResponse::html(
        "<!doctype html><title>Styled</title><style>#h:hover .tip { display: none }</style>"
        "<p id=h>Hover <span class=tip>tip text</span> here</p><p>Sheet <span id=s>shown</span> <a href=/a>Link</a></p>"
        "<ul><li id=l>Item</li></ul>");
  });
  ASSERT_NO_FATAL_FAILURE(attach_browser());
  const auto pointer_over = [this](const std::string& id) {
    Json box = eval("(() => { const r = document.getElementById('" + id + "').getBoundingClientRect(); "
                    "return [r.left + 5, r.top + r.height / 2]; })()");
    ASSERT_TRUE(box.is_array()) << box.dump();
    send("Input.dispatchMouseEvent", Json{{"type", "mouseMoved"}, {"x", box[0]}, {"y", box[1]}});
  };
  const struct {
    const char* label;
    std::function<void()> change;
  } cases[] = {
      {"a rule added", [&] { eval("document.styleSheets[0].insertRule('#s { display: none }'), 1"); }},
      {"a sheet adopted",
       [&] {
         eval("(() => { const s = new CSSStyleSheet(); s.replaceSync('#l { visibility: hidden }'); "
              "document.adoptedStyleSheets = [s]; return 1; })()");
       }},
      {"the pointer over an element", [&] { pointer_over("h"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_NO_FATAL_FAILURE(load(server.url("/styled")));
    // The first walks find the count and hold the styles they read.
    for (const Json& options : {Json{{"interactive", true}}, Json::object()})
      ASSERT_NO_FATAL_FAILURE(check_fresh(options));
    for (const Json& options : {Json{{"interactive", true}}, Json::object()}) {
      SCOPED_TRACE(options.dump());
      const std::size_t before = page_tree_walks_on_kept_styles();
      ASSERT_TRUE(computed_in_page(options));
      EXPECT_EQ(page_tree_walks_on_kept_styles(), before + 1) << "an unchanged document's styles were read again";
    }
    const auto exported = [&] {
      state->ref_map = RefMap::create();
      state->snapshot_revisions.clear();
      return snapshot(Reading::records, Json::object())["snapshot"];
    };
    const Json unchanged = exported();
    ASSERT_NO_FATAL_FAILURE(c.change());
    for (const Json& options : {Json::object(), Json{{"interactive", true}}}) {
      SCOPED_TRACE(options.dump());
      ASSERT_NO_FATAL_FAILURE(check_fresh(options));
    }
    EXPECT_NE(exported(), unchanged) << "the change shows in no snapshot";
  }
}

// A later walk takes the lines the earlier ones laid out (a generated
// string's too) only where the page has laid nothing out since: a narrower
// window wraps the text before a space that opens a link, which makes that
// space a text of the tree. The browser's own tree keeps the names it read
// at the first width, so the capture is compared with the page loaded at
// the narrow width.
TEST_F(TreeReadingsTest, LaterCapturesLayTheLinesOutAgainAfterALayout) {
  server.route("/wrapped", [](const FixtureRequest&) {
    return FixtureResponse::html(
        "<!doctype html><title>Wrapped</title><style>.note::before { content: 'Note: ' }</style>"
        "<p class=note>kept</p><p style='width: 50%; font: 16px monospace'>Some words <a href=/w> <b>link</b></a> "
        "and more.</p>");
  });
  ASSERT_NO_FATAL_FAILURE(attach_browser());
  const auto window_width = [this](int width) {
    send("Emulation.setDeviceMetricsOverride",
         Json{{"width", width}, {"height", 600}, {"deviceScaleFactor", 1}, {"mobile", false}});
  };
  const auto text = [&](Reading reading) {
    state->ref_map = RefMap::create();
    state->snapshot_revisions.clear();
    return snapshot(reading, Json::object())["snapshot"];
  };
  ASSERT_NO_FATAL_FAILURE(window_width(800));
  ASSERT_NO_FATAL_FAILURE(load(server.url("/wrapped")));
  // The first walks find the count and hold what they read.
  const Json wide = text(Reading::page);
  EXPECT_EQ(text(Reading::page), wide);
  const std::size_t before = page_tree_walks_on_kept_styles();
  EXPECT_EQ(text(Reading::page), wide);
  EXPECT_EQ(page_tree_walks_on_kept_styles(), before + 1) << "the second walk laid the lines out again";
  ASSERT_NO_FATAL_FAILURE(window_width(120));
  const Json narrowed = text(Reading::page);
  ASSERT_NO_FATAL_FAILURE(load(server.url("/wrapped")));
  EXPECT_EQ(narrowed, text(Reading::records));
  EXPECT_NE(narrowed, wide) << "the narrower window changed nothing";
  ASSERT_NO_FATAL_FAILURE(window_width(800));
}

// A later capture of a document with a few new elements finds their ids by
// their listeners and reads no document snapshot, where the node count
// leaves no shadow root to look for: also for an element moved to another
// document and back, or one adopted from there, and for one that listens to
// clicks; a closed shadow root attached beside a new element is still seen,
// and the export is read.
TEST_F(TreeReadingsTest, LaterCapturesFindFewNewElementsWithoutTheDocumentSnapshot) {
  server.route("/few", [](const FixtureRequest&) {
    return FixtureResponse::html(
        "<!doctype html><title>Few</title><p><a href=/a>Link</a> <button id=b>Go</button></p><div id=host></div>"
        "<script>window.other = document.implementation.createHTMLDocument('other');"
        "other.body.innerHTML = '<button id=f>Elsewhere</button>';</script>");
  });
  // An XML declaration is a comment before <html>, as on every page some
  // generators write; the browser's document search does not count it.
  server.route("/declared", [](const FixtureRequest&) {
    return FixtureResponse::html("<?xml version=\"1.0\" encoding=\"UTF-8\"?><!doctype html><!-- a note -->"
                                 "<html><title>Declared</title><p><a href=/a>Link</a></p></html><!-- after -->");
  });
  ASSERT_NO_FATAL_FAILURE(attach_browser());
  const char* const new_button =
      "document.querySelector('p').append(Object.assign(document.createElement('button'), {textContent: 'New'}))";
  const struct {
    const char* label;
    const char* path;
    std::string change;
    bool without_snapshot;
  } cases[] = {
      {"a new button", "/few", new_button, true},
      {"a new button that listens to clicks", "/few",
       std::string(new_button) + ";document.querySelector('p').lastChild.onclick = () => {}", true},
      {"moved to another document and back", "/few",
       "const b = document.getElementById('b'); other.body.append(b); document.querySelector('p').append(b)", true},
      {"adopted from another document", "/few", "document.querySelector('p').append(other.getElementById('f'))",
       true},
      {"a new button beside a closed shadow root", "/few",
       std::string(new_button) +
           ";document.getElementById('host').attachShadow({mode: 'closed'}).innerHTML = '<a href=/s>Shadow</a>'",
       false},
      {"a new button in a document with comments outside its element", "/declared", new_button, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    for (const Json& options : {Json{{"interactive", true}}, Json::object()}) {
      SCOPED_TRACE(options.dump());
      ASSERT_NO_FATAL_FAILURE(load(server.url(c.path)));
      EXPECT_TRUE(computed_in_page(options));
      ASSERT_EQ(eval("(() => {" + c.change + "; return true; })()"), Json(true));
      const std::size_t before = page_tree_captures_without_snapshot();
      const Json answer = snapshot(Reading::page, options);
      EXPECT_EQ(page_tree_captures_without_snapshot(), before + (c.without_snapshot ? 1 : 0)) << answer.dump();
      ASSERT_NO_FATAL_FAILURE(check_fresh(options));
    }
  }
}

// A document whose outline the walk declined is read from the export for its
// next seven outlines, with the same text; the eighth walks it again, and
// takes it once it changed. Its interactive captures, and the outline of the
// next document, are walked at once.
TEST_F(TreeReadingsTest, DeclinedDocumentsReadTheExportUntilTheWalkTriesAgain) {
  server.route("/declined", [](const FixtureRequest&) {
    return FixtureResponse::html("<!doctype html><title>Declined</title><main><h2>Orders</h2><p><button>Order"
                                 "</button></p><p id=t><span id=s></span></p></main><script>document"
                                 ".getElementById('s').attachShadow({mode: 'open'}).innerHTML = '<button>In a "
                                 "shadow</button>';</script>");
  });
  server.route("/plain", [](const FixtureRequest&) {
    return FixtureResponse::html(
        "<!doctype html><title>Plain</title><main><h2>Orders</h2><p><button>Order</button></p></main>");
  });
  ASSERT_NO_FATAL_FAILURE(attach_browser());
  ASSERT_NO_FATAL_FAILURE(load(server.url("/plain")));
  ASSERT_TRUE(computed_in_page(Json::object())) << "the walk does not take the plain page";
  ASSERT_NO_FATAL_FAILURE(load(server.url("/declined")));
  ASSERT_FALSE(computed_in_page(Json::object())) << "the walk takes the page with a shadow root";
  EXPECT_EQ(eval("document.getElementById('t').remove(), true"), Json(true));
  EXPECT_TRUE(computed_in_page({{"interactive", true}}));
  for (int capture = 1; capture <= 8; ++capture)
    EXPECT_EQ(computed_in_page(Json::object()), capture == 8) << "capture " << capture << " after the decline";
  ASSERT_NO_FATAL_FAILURE(check_fresh(Json::object()));
  ASSERT_NO_FATAL_FAILURE(load(server.url("/declined")));
  ASSERT_FALSE(computed_in_page(Json::object()));
  ASSERT_NO_FATAL_FAILURE(load(server.url("/plain")));
  EXPECT_TRUE(computed_in_page(Json::object()));
}

// A capture that reads the export leaves the accessibility domain disabled
// behind it, in every way it reads the export: the renderer keeps no tree of
// its own for the page, and tells no later load of the domain's events.
TEST_F(TreeReadingsTest, ExportReadsLeaveTheAccessibilityDomainDisabled) {
  server.route("/plain", [](const FixtureRequest&) {
    return FixtureResponse::html("<!doctype html><title>Plain</title><main><h2>Orders</h2><button>Order</button></main>");
  });
  ASSERT_NO_FATAL_FAILURE(attach_browser());
  auto events = state->browser->client->subscribe_methods({"Accessibility.loadComplete"});
  const std::vector<std::pair<Reading, Json>> exports = {
      {Reading::records, Json::object()},
      {Reading::whole, Json::object()},
      {Reading::page, {{"selector", "html"}}},
  };
  for (const auto& [reading, options] : exports) {
    SCOPED_TRACE(options.dump() + (reading == Reading::whole ? " read whole" : ""));
    ASSERT_NO_FATAL_FAILURE(load(server.url("/plain")));
    snapshot(reading, options);
    ASSERT_NO_FATAL_FAILURE(load(server.url("/plain?again")));
    // The session answers in order: an event of the load is in before this answer.
    EXPECT_EQ(eval("document.readyState"), Json("complete"));
    ASSERT_TRUE(drain());
    EXPECT_FALSE(events.try_receive()) << "the domain was left enabled";
  }
}

// A listener added to a document between its captures (on a container,
// which it makes a node of the tree) is seen by the next one, walked in the
// page as in the export; so is one removed, and one on an element added
// where a removed listening element stood.
TEST_F(TreeReadingsTest, ListenersAddedBetweenCapturesAreSeen) {
  server.route("/listening", [](const FixtureRequest&) {
    return FixtureResponse::html("<!doctype html><title>Listening</title><div class=a><div><p><a href=/a>in a block"
                                 "</a></p></div></div><p><a href=/b>after</a></p><div class=b><p><a href=/c>last"
                                 "</a></p></div><p>one <span class=s>two</span> three</p>"
                                 "<script>window.heard = () => {};</script>");
  });
  ASSERT_NO_FATAL_FAILURE(attach_browser());
  ASSERT_NO_FATAL_FAILURE(load(server.url("/listening")));
  const Json options{{"interactive", true}};
  ASSERT_NO_FATAL_FAILURE(check_fresh(options));
  const Json before = snapshot(Reading::page, options);
  const char* changes[] = {
      "document.querySelector('.a').addEventListener('click', heard)",
      "document.querySelector('.s').addEventListener('mousedown', heard)",
      "document.querySelector('.s').removeEventListener('mousedown', heard)",
      "document.querySelector('.b').addEventListener('mouseup', heard)",
      "document.querySelector('.b').remove(), document.body.insertAdjacentHTML('beforeend', "
      "'<div class=b><p><a href=/d>new</a></p></div>'), document.querySelector('.b').addEventListener('click', heard)",
  };
  for (const char* change : changes) {
    SCOPED_TRACE(change);
    EXPECT_EQ(eval(std::string("(") + change + ", true)"), Json(true));
    for (const Json& each : {options, Json::object()}) {
      ASSERT_NO_FATAL_FAILURE(check_fresh(each));
      EXPECT_TRUE(computed_in_page(each));
    }
  }
  ASSERT_NO_FATAL_FAILURE(load(server.url("/listening")));
  EXPECT_EQ(eval("document.querySelector('.a').addEventListener('click', () => {}), true"), Json(true));
  ASSERT_NO_FATAL_FAILURE(check_fresh(options));
  EXPECT_NE(snapshot(Reading::page, options)["snapshot"], before["snapshot"]);
}

// A later capture calls the walk its world keeps from the first: one put
// there in its place that declines sends the capture to the export; a world
// that keeps none is handed the walk again, and the capture is walked.
TEST_F(TreeReadingsTest, LaterCapturesCallTheWalkTheWorldKeeps) {
  server.route("/kept", [](const FixtureRequest&) {
    return FixtureResponse::html("<!doctype html><title>Kept</title><p><a href=/k>Link</a> <button>Go</button></p>");
  });
  ASSERT_NO_FATAL_FAILURE(attach_browser());
  const auto& client = state->browser->client;
  const struct {
    const char* label;
    const char* change;  // to what the world keeps, `kept` naming it
    bool in_page;
  } cases[] = {
      {"kept", "", true},
      {"a declining walk put in its place",
       "globalThis[kept] = [function () { return {unsupported: 'put in its place'}; }, null]", false},
      {"none kept", "delete globalThis[kept]", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    for (const Json& options : {Json{{"interactive", true}}, Json::object()}) {
      SCOPED_TRACE(options.dump());
      ASSERT_NO_FATAL_FAILURE(load(server.url("/kept")));
      ASSERT_TRUE(computed_in_page(options));
      auto world = known_page_tree_world(*client, page);
      ASSERT_TRUE(world) << "the walk's world was not announced";
      const std::string change = std::string("(() => { const kept = Object.keys(globalThis).find(k => "
                                             "k.startsWith('__cvPageTree')); if (!kept) return false; ") +
                                 c.change + "; return true; })()";
      auto changed = runtime::block_on(
          rt, client->send_command("Runtime.evaluate",
                                   Json{{"expression", change}, {"contextId", world->world}, {"returnByValue", true}},
                                   page));
      ASSERT_TRUE(changed) << changed.error();
      ASSERT_EQ((*changed)["result"]["value"], Json(true)) << changed->dump();
      EXPECT_EQ(computed_in_page(options), c.in_page);
      ASSERT_NO_FATAL_FAILURE(check_fresh(options));
    }
  }
}

// A later capture walks in the world the browser announced for the first,
// and scans in the default context beside it, with nothing asked before;
// where that world or that context has gone with its document (the page
// navigated between the table's look and the capture), the document is
// scanned and walked again; a walk that met none of the scan's marks is not
// taken.
TEST_F(TreeReadingsTest, LaterCapturesWalkInTheAnnouncedWorld) {
  server.route("/world", [](const FixtureRequest&) {
    return FixtureResponse::html("<!doctype html><title>World</title><p><a href=/w>Link</a> <button>Go</button></p>"
                                 "<style>.pick { cursor: pointer }</style><div class=pick>Pick me</div>");
  });
  ASSERT_NO_FATAL_FAILURE(attach_browser());
  const Json options{{"interactive", true}};
  const auto& client = state->browser->client;
  auto plant = [&](const Json& frame, std::int64_t id, bool is_default) {
    Json context{{"id", id}, {"auxData", {{"frameId", frame}, {"isDefault", is_default}}}};
    if (!is_default) {
      context["name"] = kPageTreeWorld;
      context["auxData"]["type"] = "isolated";
    }
    client->documents()->apply(cdp::CdpEvent{"Runtime.executionContextCreated", Json{{"context", context}}, page});
  };
  const struct {
    const char* label;
    bool world_gone, document_gone, in_page;
  } cases[] = {
      {"the world gone", true, false, true},
      {"the default context gone", false, true, false},
      {"both gone", true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_NO_FATAL_FAILURE(load(server.url("/world")));
    ASSERT_NO_FATAL_FAILURE(check_fresh(options));
    auto now = known_page_tree_world(*client, page);
    ASSERT_TRUE(now) << "the walk's world was not announced";
    ASSERT_TRUE(now->document) << "the page's default context was not announced";
    EXPECT_TRUE(computed_in_page(options));
    auto tree = runtime::block_on(rt, client->send_command_no_params("Page.getFrameTree", page));
    ASSERT_TRUE(tree) << tree.error();
    const Json frame = (*tree)["frameTree"]["frame"]["id"];
    if (c.world_gone) plant(frame, now->world + 1000, false);
    if (c.document_gone) plant(frame, *now->document + 1000, true);
    auto planted = known_page_tree_world(*client, page);
    ASSERT_TRUE(planted && planted->document);
    EXPECT_EQ(planted->world, now->world + (c.world_gone ? 1000 : 0));
    EXPECT_EQ(*planted->document, *now->document + (c.document_gone ? 1000 : 0));
    const std::size_t before = page_tree_captures();
    Json answer = snapshot(Reading::page, options);
    EXPECT_EQ(page_tree_captures() > before, c.in_page);
    EXPECT_NE(answer["snapshot"].get<std::string>().find("Pick me"), std::string::npos) << answer.dump();
    ASSERT_NO_FATAL_FAILURE(check_fresh(options));
  }
}

// One benchmark page per test: the big one alone takes most of a test's time
// limit under the sanitizers on a loaded machine.
struct BenchPage {
  std::string name, selector, settle;  // settle: true once the page holds still
  bool in_page;                        // the interactive captures are computed in the page
  bool outline_in_page;                // and so is the full outline
};

void PrintTo(const BenchPage& page, std::ostream* out) { *out << page.name; }

class BenchPageReadingsTest : public TreeReadingsTest, public ::testing::WithParamInterface<BenchPage> {};

TEST_P(BenchPageReadingsTest, SameOnTheBenchPage) {
  if (!fs::exists(bench_page_generator())) GTEST_SKIP() << "no bench page generator at " << bench_page_generator();
  ASSERT_NO_FATAL_FAILURE(serve_bench_pages());
  ASSERT_NO_FATAL_FAILURE(attach_browser());
  const auto& [name, selector, settle, in_page, outline_in_page] = GetParam();
  ASSERT_NO_FATAL_FAILURE(load(pages->url("/" + name + ".html")));
  ASSERT_TRUE(drain_until([&] { return eval(settle) == Json(true); })) << name;
  EXPECT_EQ(computed_in_page({{"interactive", true}}), in_page) << name;
  EXPECT_EQ(computed_in_page(Json::object()), outline_in_page) << name;
  ASSERT_NO_FATAL_FAILURE(check_page(name, selector));
}

INSTANTIATE_TEST_SUITE_P(
    Pages, BenchPageReadingsTest,
    ::testing::Values(BenchPage{"small", "#login-form", "true", true, true},
                      BenchPage{"big-100", "#s1", "true", true, true},
                      BenchPage{"big-1000", "#s7", "true", true, true},
                      BenchPage{"sub-200", "p", "window.subResourcesOk()", true, true},
                      // Its counter is stopped, and holds between two looks: a
                      // text that changes on every frame is no reading's fault.
                      BenchPage{"anim", "#count",
                                "(requestAnimationFrame = () => 0, window.seen === window.paints || "
                                "(window.seen = window.paints, false))",
                                true, true},
                      BenchPage{"index", "p", "true", true, true}),
    [](const ::testing::TestParamInfo<BenchPage>& info) {
      std::string name = info.param.name;
      std::erase(name, '-');
      return name;
    });

// Pages of documentation generators, as Debian ships them (scripts/setup.sh
// installs the packages): a few of each, served from the package's folder
// (every host name is loopback). Each gives the export's output in both
// outlines, also after a change; the walk takes those it is expected to.
struct GeneratorPage {
  std::string path;
  bool in_page;          // the interactive captures are computed in the page
  bool outline_in_page;  // and so is the full outline
};

struct Generator {
  std::string name, folder;
  std::vector<GeneratorPage> pages;
};

void PrintTo(const Generator& generator, std::ostream* out) { *out << generator.name; }

// True once the document has not changed for half a second.
constexpr const char* kStill = R"((() => {
  if (!window.__still) {
    window.__still = {at: performance.now()};
    new MutationObserver(() => { window.__still.at = performance.now(); })
        .observe(document, {subtree: true, childList: true, attributes: true, characterData: true});
  }
  return performance.now() - window.__still.at > 500;
})())";

class GeneratorPageReadingsTest : public TreeReadingsTest, public ::testing::WithParamInterface<Generator> {};

TEST_P(GeneratorPageReadingsTest, SameOnTheGeneratorsPages) {
  const Generator& generator = GetParam();
  ASSERT_TRUE(fs::is_directory(generator.folder)) << generator.folder << " is missing: run scripts/setup.sh";
  pages.emplace(FixtureServer::Options{generator.folder, std::nullopt});
  // A desktop window, as the real-pages bench has: narrower, Sphinx shows its
  // mobile menu.
  ASSERT_NO_FATAL_FAILURE(attach_browser("1280,720"));
  for (const auto& [path, in_page, outline_in_page] : generator.pages) {
    SCOPED_TRACE(path);
    ASSERT_NO_FATAL_FAILURE(load(pages->url("/" + path)));
    // Some generators build parts of the page by script after the load.
    ASSERT_TRUE(drain_until([&] { return eval(kStill) == Json(true); })) << "the page kept changing";
    EXPECT_EQ(computed_in_page({{"interactive", true}}), in_page);
    EXPECT_EQ(computed_in_page(Json::object()), outline_in_page);
    for (const Json& options : {Json::object(), Json{{"interactive", true}}, Json{{"compact", true}}})
      ASSERT_NO_FATAL_FAILURE(check_readings(path, options));
    ASSERT_NO_FATAL_FAILURE(check_change(path));
    ASSERT_NO_FATAL_FAILURE(check_change(path, {{"interactive", true}}));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Docs, GeneratorPageReadingsTest,
    ::testing::Values(
        Generator{"sphinx",
                  "/usr/share/doc/python3.11/html",
                  {{"library/__future__.html", true, true},
                   {"library/text.html", true, true},
                   {"library/windows.html", true, true},
                   // A cell's name ends in a line break alone in a block,
                   // and a script positions the code samples' boxes.
                   {"library/functions.html", true, true}}},
        Generator{"asciidoc",
                  "/usr/share/doc/git-doc",
                  {{"git-prune.html", true, true},
                   {"git-merge-one-file.html", true, true},
                   {"git-cvsexportcommit.html", true, true},
                   {"git-replace.html", true, true}}},
        Generator{"doxygen",
                  "/usr/share/doc/gcc-12-base/libstdc++/user",
                  // A diagram in a frame.
                  {{"a12966.html", true, true}, {"a00995.html", true, true}, {"a02659.html", true, true}}},
        Generator{"docbook",
                  "/usr/share/doc/gcc-12-base/libstdc++/manual",
                  {{"ext_demangling.html", true, true},
                   {"mt_allocator_impl.html", true, true},
                   {"parallel_mode_design.html", true, true},
                   {"using_exceptions.html", true, true}}},
        Generator{"texinfo_ja",
                  "/usr/share/doc/lilypond/html/Documentation",
                  {{"usage/invoking-etf2ly.ja.html", true, true},
                   {"web/publications.ja.html", true, true},
                   {"learning/built_002din-templates.ja.html", true, true},
                   {"learning/advanced-tweaks-with-scheme.ja.html", true, true}}},
        Generator{"texinfo_zh",
                  "/usr/share/doc/lilypond/html/Documentation",
                  {{"web/extending.zh.html", true, true},
                   {"web/tiny-examples.zh.html", true, true},
                   {"learning/dealing-with-errors.zh.html", true, true},
                   {"learning/adding-and-removing-engravers.zh.html", true, true}}}),
    [](const ::testing::TestParamInfo<Generator>& info) { return info.param.name; });

// Small pages of the parts the browser's tree adds or shapes itself, and of
// names, states and nesting: every route gives the same output, whether the
// page computes it or declines and the export is read.
TEST_F(TreeReadingsTest, SameOnTheTreesOwnParts) {
  const std::vector<Part> parts = {
      {"list markers", "<ul><li>One <a href=/a>Link a</a></li><li>Two</li></ul>"
                       "<ol><li>Three</li><li><button>In a list</button></li></ol>"},
      {"named list item", "<ol><li aria-label='Named item'>Three</li></ol>"},
      {"select popup", "<label>Pick <select><option>A</option><option selected>B</option>"
                       "<option disabled>C</option></select></label><select aria-label=Solo><option>Only</option>"
                       "</select>"},
      {"disabled select", "<select aria-label=Off disabled><option>X</option></select>"},
      {"date fields", "<input type=date aria-label=When><input type=time aria-label=At>"},
      {"disclosure", "<details><summary>More</summary><button>Inside</button></details>"},
      {"text transform", "<button style='text-transform:uppercase'>upper case text</button>"
                         "<a href=/l style='text-transform:lowercase'>LOWER Link</a>"
                         "<h2 style='text-transform:capitalize'>cap heading</h2>"},
      {"generated content", "<style>.star::before{content:'\\2605'} .req::after{content:' (required)'}</style>"
                            "<button class=star>Send</button><label class=req for=m>Mail</label><input id=m>"},
      {"white space", "<button>  Spaced   <b>bold</b>\n text  </button><a href=/w>  tabs\tand\nnewlines </a>"
                      "<h3>  Head<span>ing</span> <em>em</em> </h3><pre><a href=/pre>pre  link</a></pre>"},
      {"label text", "<label>Name <span>first</span> <input></label><label for=x>For <i>x</i></label>"
                     "<input id=x placeholder=Ph><input placeholder='Only placeholder'><input title='Only title'>"
                     "<label>Box <input type=checkbox checked></label>"},
      {"two labels", "<label for=two>One</label><label for=two>Two</label><input id=two>"},
      {"states", "<h1>One</h1><h4>Four</h4><input type=checkbox checked aria-label=C1>"
                 "<input type=radio aria-label=R1><input required aria-label=Req value=v>"
                 "<button disabled>Off</button><fieldset disabled><input aria-label=Inherit>"
                 "<button>Inherited off</button></fieldset><textarea aria-label=Area>text</textarea>"
                 "<input type=password aria-label=Secret><input type=search aria-label=Find>"},
      {"input kinds", "<input type=submit><input type=number aria-label=Count value=3><input type=range aria-label=R>"},
      {"names", "<button aria-label='Label wins'>text</button><a href=/t title='Title link'></a>"
                "<button title=Tip>Content</button><a href=/img><img alt=Picture src=/none.png></a>"
                "<span id=l1>Far</span><button aria-labelledby=l1>Near</button><a>No href</a>"},
      {"blocks in names", "<a href=/n><h2>Heading in link</h2></a>"},
      {"nesting", "<h2><a href=/h>Link in heading</a></h2>"
                  "<ul><li><a href=/x>x</a><ul><li><a href=/y>y</a></li></ul></li></ul>"
                  "<button><span>deep <b>deeper</b></span></button>"},
      {"visible in hidden", "<div style='visibility:hidden'><button style='visibility:visible'>Shown</button></div>"},
      {"hidden", "<div aria-hidden=true><button>Gone</button></div><div style='display:none'><a href=/g>G</a></div>"
                 "<div style='visibility:hidden'><button>Invisible</button></div>"
                 "<div hidden><h2>Hidden heading</h2></div><button style='display:none'>No box</button>"
                 "<button><span aria-hidden=true>x</span>Close</button>"},
      {"landmarks", "<main><nav aria-label=Primary><a href=/p>P</a></nav><nav><a href=/q>Q</a></nav>"
                    "<section aria-label='Named section'><h2>S</h2></section><section><h2>Unnamed</h2></section>"
                    "<article><h3>Art</h3></article><div role=region aria-label=Area>r</div>"
                    "<div role=navigation>n</div><aside><h4>Aside</h4></aside></main>"},
      {"roles", "<div role=button>Div button</div><span role=link>Span link</span><div role=checkbox "
                "aria-checked=true>Box</div><div role=tablist><div role=tab aria-selected=true>T</div></div>"
                "<div role=menu><div role=menuitem>Item</div></div><div role=heading aria-level=3>H</div>"
                "<div role=listbox><div role=option>O</div></div><div role=bogus>b</div>"},
      {"tables", "<table><tr><th>H</th><th>I</th></tr><tr><td>cell</td><td><a href=/c>in cell</a></td></tr></table>"},
      {"cursor", "<div onclick='1' style='cursor:pointer'>Clickable</div><span tabindex=0>Focusable</span>"
                 "<h2 style='cursor:pointer' onclick='1'>Clickable heading</h2>"},
      {"shadow and frames", "<div id=h></div><iframe srcdoc='<button>Framed</button>' title=Inner></iframe>"
                            "<script>document.getElementById('h').attachShadow({mode: 'closed'}).innerHTML ="
                            " '<button>Closed</button>';</script>"},
      {"closed shadow", "<button>Light</button><div id=h></div><script>document.getElementById('h')"
                        ".attachShadow({mode: 'closed'}).innerHTML = '<a href=/s>Shadow link</a>';</script>"},
      {"empty closed shadow", "<h2 id=t>Hidden heading</h2><div id=e><a href=/e>Hidden link</a></div><button>Shown"
                              "</button><script>for (const id of ['t', 'e']) document.getElementById(id)"
                              ".attachShadow({mode: 'closed'});</script>"},
      {"containers", "<div><div><button>In blocks</button></div><div>text <a href=/t>and link</a></div></div>"
                     "<span><b><a href=/s>In spans</a></b></span><div class=c id=d><label>Wrapped "
                     "<input></label></div><p><span class=x><button>In a paragraph</button></span></p>"
                     "<div><div><div><label><input type=radio> Deep</label></div></div><h3>Beside</h3></div>"
                     "<section><div><a href=/u>Unnamed section</a></div></section><button>Last</button>"},
      {"laid out containers", "<div>mixed <p><a href=/m>block link</a></p></div><div style='display:flex'>"
                              "<button>Flex</button></div><div><div style='float:left'><a href=/f>Float</a></div></div>"},
      {"plain", "<h1>Title</h1><p>Text with <a href=/p>a link</a> and <button>a button</button>.</p>"
                "<form><label>User <input name=u></label><label><input type=checkbox> Keep</label>"
                "<button type=submit>Go</button></form>"},
      {"text runs", "<p>  One <a href=/a>link</a> <b>bold </b> <em>em</em><strong>strong</strong>\n<code>code</code>"
                    "   end </p><div><span>a </span> <i> b</i> <small>c</small></div><h2> Head<span>ing</span> </h2>"
                    "<p><button> Spaced   label </button> <a href=/b>  around  </a> </p>",
       Route::outline},
      {"list levels", "<ol><li><a href=/1>First</a></li><li><ul><li><p>Inner <b>item</b></p><ul><li>Deepest"
                      "</li></ul></li></ul></li><li>Third</li></ol><ul><li><ol><li>Numbered</li><li>Again</li></ol>"
                      "</li></ul>",
       Route::outline},
      {"list numbers from a start",
       "<ol start=3><li>Three</li><li>Four</li></ol><ol start=-1><li>Minus one</li><li>Zero</li></ol>"
       "<ol start=x><li>One</li></ol><ol start=' 27' style='list-style-type: lower-alpha'><li>aa</li></ol>",
       Route::outline},
      {"letters before the first", "<ol start=0 style='list-style-type: upper-alpha'><li>0</li><li>A</li></ol>"},
      {"fields", "<p><label>Name <input value=Ann placeholder=Who></label> <label><input type=radio checked> Yes"
                 "</label> <input type=email aria-label=Mail></p><div><textarea aria-label=Notes>some notes</textarea>"
                 " <label>Pick <select><option>A</option><option selected>B</option></select></label>"
                 " <input type=password aria-label=Secret> <label>Agree <input type=checkbox></label></div>",
       Route::outline},
      {"a line in the body", "<button>One</button> <a href=/t target=_blank rel=noopener>Two</a> text <strong>end"
                             "</strong>",
       Route::outline},
      {"two fields in a label", "<p><label>Both <input aria-label=First> <input aria-label=Second></label></p>"},
      {"sections", "<main><section><h2>First</h2><p>Para</p></section><section aria-label=Named><div><div>"
                   "<a href=/s>Deep</a></div></div><div>x <span>y</span></div></section></main>",
       Route::outline},
      {"field states", "<p><input aria-label=Off disabled> <button disabled>No</button> <input aria-label=Must required"
                       " value=x></p>",
       Route::outline},
      {"harmless rules", "<style>p{color:red;margin:0 4px} a{text-decoration:none;border:1px solid}</style>"
                         "<p>Harmless <a href=/h>rules</a></p><ul><li>One</li></ul>",
       Route::outline},
      {"computed styles", "<style>.b{display:block} .w{font-weight:bold}</style><p>Styled <a href=/c class=w>bold"
                          " link</a></p><p><label>Field <input value=v></label> <select aria-label=S><option>o</option>"
                          "</select> <textarea aria-label=T>t</textarea></p><div class=b>block <span class=w>text</span>"
                          "</div>",
       Route::outline},
      {"styled", "<style>.s{color:red} p.t{text-transform:uppercase} .w{white-space:pre}</style>"
                 "<p class=s>Styled <a href=/c>colour</a></p><p class=t>upper</p><p class=w>a  b</p>"},
      {"generated outline", "<style>li::marker{content:'- '}</style><ul><li>Marked</li></ul>"},
  };
  // The plain pages are computed in the page, not all declined.
  EXPECT_GE(check_parts(parts), 7u);
}

// Small pages of what documentation pages hold: containers as the browser
// lays them out, tables, names, pointer elements. Each is computed in the
// page and gives the export's output.
TEST_F(TreeReadingsTest, SameOnDocumentationPagesParts) {
  const std::vector<Part> parts = {
      {"documentation page",
       "<style>a.headerlink{visibility:hidden} h2:hover>a.headerlink{visibility:visible}</style>"
       "<div class=related role=navigation aria-label='related navigation'><h3>Navigation</h3><ul><li>"
       "<a href=/i title='General Index' accesskey=I>index</a> |</li><li><a href=/n title='next — chapter'>next</a>"
       "</li></ul></div><div class=body role=main><section id=s><h1>Title — with a dash<a class=headerlink "
       "href=#s title='Permalink to this heading'>¶</a></h1><p>See <a href=/r title='two  spaces'><code><span>"
       "print()</span></code></a>, <kbd>Ctrl</kbd>+<kbd title=key>C</kbd>, x<sup>2</sup> and <abbr title=long>"
       "AB</abbr> <em>em</em> <strong>strong</strong> <cite>cite</cite>.</p><dl><dt id=f><code>f()</code>"
       "<a class=headerlink href=#f title=Permalink>¶</a></dt><dd><p>Does f.</p></dd></dl><pre><span>&gt;&gt;&gt;"
       "</span> f()</pre><blockquote><div><p>Quoted <a href=/q>link</a></p></div></blockquote>"
       "<div role=note aria-label='source link'><h3>This Page</h3><ul><li><a href=/b>Report</a></li></ul></div>"
       "</section></div><form role=search class=search><svg width=20 height=20 viewBox='0 0 24 24'><path "
       "d='M0 0h24v24z'/></svg><input type=text name=q aria-label='Quick search'><input type=submit value=Go>"
       "<input type=button value=Press><input type=hidden name=a value=b></form><a href=/home><img src=/none.png "
       "alt='python logo'> Python</a><p><img src=/none.png alt=''> <img src=/none.png alt=Logo></p>",
       Route::interactive},
      {"data tables",
       "<table><colgroup><col style='width:50%'><col></colgroup><thead><tr><th>Name</th><th><p>Kind</p></th></tr>"
       "</thead><tbody><tr><td><p><a href=/a title=a><code>a()</code></a></p></td><td><p>one</p><p>two</p></td>"
       "</tr><tr><td><p>text <code>code</code></p>tail<div>block</div></td><td></td></tr></tbody></table>",
       Route::interactive},
      {"layout table", "<table><tr><td>layout</td><td><a href=/l>in layout</a></td></tr></table>"},
      {"parts hidden from names",
       "<button><span aria-hidden=true>x</span>Close</button><a href=/d>Docs<span aria-hidden=true> ¶</span></a>"
       "<a href=/f>a<span aria-hidden=true>x</span>b</a><h2>Title<a href=/g aria-hidden=true>#</a></h2><button>Go"
       "<i aria-hidden=true><b>icon</b></i></button><a href=/h><b>Bold</b><span aria-hidden=true>→</span></a>",
       Route::interactive},
      {"pointer icon in a button",
       "<style>.t{cursor:pointer}</style><header><h1>Docs</h1><button class=t title='Toggle mode' aria-label='Toggle "
       "mode'><svg xmlns='http://www.w3.org/2000/svg' class=icon height=24 width=24><path fill=none d='M0 0h24v24H0z'/>"
       "</svg></button></header><p>text</p>",
       Route::interactive},
      // A paragraph laid out as a table of its line, in a row and a cell
      // the browser makes up, is left out of the tree.
      {"paragraphs laid out as tables",
       "<div class=e><p style='display:table;border-top:3px solid'><code><span>class</span> <span>IDomain</span>"
       "(<span>Interface</span>): <a href=/x><span>(source)</span></a></code></p><p>Known: <code><a href=/k>k</a></code></p><p class=t "
       "style=display:table>text <a href=/t>in a table</a> tail</p></div><a href=/p1>p1</a><p><a href=/p2>p2</a></p>",
       Route::interactive},
      {"placed containers",
       "<div style='position:relative'><p><a href=/r>relative</a></p></div><div style='position:absolute'><p>"
       "<a href=/a>absolute</a></p></div><div style='position:sticky;top:0'><p><a href=/s>sticky</a></p></div>"
       "<div style='float:left'><p><a href=/f>float blocks</a></p></div><div style='float:left'><a href=/g>float "
       "line</a></div><div style='display:flex'><div><p><a href=/x>flex</a></p></div><div><a href=/y>flex line"
       "</a></div></div><div style='display:grid'><p><a href=/z>grid</a></p></div><div style='position:relative;"
       "display:flex'><p><a href=/p>placed flex</a></p></div><div><span style='position:absolute'>abs</span><p>"
       "<a href=/b>beside</a></p></div><div><span style='float:right'>fl</span><a href=/c>line beside</a></div>"
       "<div>mixed text<p><a href=/m>mixed</a></p></div><div style='overflow:auto;height:20px'><p><a href=/o1>"
       "scrolls</a></p><p>b</p><p>c</p></div><div style='overflow:hidden'><p><a href=/o2>fits</a></p></div>"
       "<div title=t><p><a href=/t>titled</a></p></div><div aria-label=l><p><a href=/l>labelled</a></p></div>"
       "<div lang=en data-x=1><p><a href=/d>data</a></p></div><p><span title=s><a href=/u>titled span</a></span> "
       "<b aria-label=b><a href=/v>labelled b</a></b> <span style='display:block'><a href=/w>block span</a></span>"
       "</p>",
       Route::interactive},
      {"paragraphs in a line",
       "<style>p.t{display:inline} p.t:after{content:':'} p.t+p{display:inline}</style><div><p class=t>Note</p>"
       "<p>See <a href=/a>link</a></p></div><div><p class=t>Note</p><p>First <a href=/f>f</a></p><p>Second "
       "<a href=/b>b</a></p></div><p><span style='display:block'><a href=/o>only a block</a></span></p><p></p>"
       "<p title=t><span style='display:block'><a href=/t>titled</a></span></p><p><span></span><a href=/e>after "
       "nothing</a></p>",
       Route::interactive},
      {"generated in containers",
       "<style>.a::after{content:'';display:block} .b::before{content:'x'}</style><div class=a><a href=/a>text"
       " then a block</a></div><div class=b><p><a href=/b>blocks after text</a></p></div>",
       Route::interactive},
      // An empty inline box beside a line's text (a footnote's clearing box).
      {"empty generated boxes in a line",
       "<style>aside.footnote > p:last-of-type::after{content:'';clear:both} .t::before{content:''}</style>"
       "<aside class=footnote><p><a href=/n>1</a> A note.</p><p><a href=/m>2</a> Its last line.</p></aside>"
       "<div class=t>Text <a href=/t>and a link</a></div>",
       Route::interactive},
      {"footnote links in cells",
       "<table><thead><tr><th>Feature</th><th>Since</th></tr></thead><tbody><tr><td><p>TBD <a "
       "class='footnote-reference brackets' href=#n1 id=r1 role=doc-noteref><span class=fn-bracket>[</span>1<span "
       "class=fn-bracket>]</span></a></p></td><td><a href=#r1 role=doc-backlink>back</a> 3.7</td></tr></tbody>"
       "</table><aside id=n1 class=footnote><p>The note.</p></aside>",
       Route::interactive},
      {"lists and no-break spaces in names",
       "<table><thead><tr><th>Kind&nbsp;</th><th>Items</th></tr></thead><tbody><tr><td><ul><li><p>one</p></li><li>"
       "two <a href=/x>link</a></li></ul></td><td>pre<dl><dt>term</dt><dd><p>def</p></dd></dl>post</td></tr><tr><td>"
       "<ol><li>first</li><li>second</li></ol></td><td>&nbsp;x&nbsp;&nbsp;y</td></tr></tbody></table>"
       "<h2>Head&nbsp;line</h2><p><a href=/n>no&nbsp;break</a></p>",
       Route::interactive},
      {"tables of columns",
       "<table class=docutils><colgroup><col style='width:50%'><col style='width:50%'></colgroup><tbody><tr><td><p>"
       "<a href=/r><code>run()</code></a></p></td><td><p>Run it.</p></td></tr></tbody></table>"
       "<table><col><tr><td>One column</td><td><a href=/c>c</a></td></tr></table>",
       Route::interactive},
      {"headings by role",
       "<div class=toctree-wrapper><p class=caption role=heading><span class=caption-text>High-level APIs</span></p>"
       "<ul><li><a href=/r>Runners</a></li></ul></div><div role=heading>Div heading</div><h3 role=heading>Three</h3>",
       Route::interactive},
      {"bibliography",
       "<p>See <a href=#frie09 id=id1 role=doc-noteref>[Frie09]</a>.</p><div role=list class=citation-list><div "
       "class=citation id=frie09 role=doc-biblioentry><span class=label><span class=fn-bracket>[</span><a "
       "role=doc-backlink href=#id1>Frie09</a><span class=fn-bracket>]</span></span><p>Friedl, Jeffrey.</p></div></div>",
       Route::interactive},
      {"cursor generics",
       "<div class=highlight style='position:relative'><span class=copy title='Hide the prompts' "
       "style='cursor:pointer;position:absolute;top:0;right:0'>&gt;&gt;&gt;</span><pre>&gt;&gt;&gt; f()</pre></div>"
       "<div style='position:sticky;top:0'><div id=side title='Collapse sidebar' style='cursor:pointer;float:right;"
       "display:table'><span style='display:table-cell'>&laquo;</span></div><p><a href=/s>side</a></p></div>"
       "<script>document.querySelector('.copy').addEventListener('click', () => {});</script>",
       Route::interactive},
      // The page copies the scan's mark of one element onto another: the
      // mark's index then names neither.
      {"copied cursor marks",
       "<div id=real style='cursor:pointer'>Real</div><div id=decoy style='height:20px'>Decoy</div><div id=other "
       "style='cursor:pointer'>Other</div><script>new MutationObserver(rs => rs.forEach(r => { const v = r.target.getAttribute("
       "'data-__cv-ci'); if (v !== null && r.target.id === 'real') document.getElementById('decoy')"
       ".setAttribute('data-__cv-ci', v); })).observe(document.body, {attributes: true, subtree: true, "
       "attributeFilter: ['data-__cv-ci']});</script>",
       Route::interactive},
      // The browser's heuristic takes some tables for layout, others for data.
      {"tables of layout and of data",
       "<table><tr><td>layout <a href=/a>a</a></td><td>b</td></tr><tr><td>c</td><td></td></tr></table>"
       "<table border=1><tr><td>bordered <a href=/b>b</a></td><td>x</td></tr></table>"
       "<table><tr><td style='border-bottom:1px solid'>one side</td><td style='border-bottom:2px solid'>"
       "<a href=/c>c</a></td></tr><tr><td>y</td><td>z</td></tr></table>"
       "<table style='border-spacing:2px'><tr><td style='background:#eee'>spaced</td><td style='background:#eee'>"
       "<a href=/d>d</a></td></tr></table><table style='border-spacing:0'><tr><td style='background:#eee'>unspaced"
       "</td><td style='background:#eee'><a href=/e>e</a></td></tr></table>"
       "<table><tr style='background:#fff'><td>z1</td></tr><tr style='background:#ddd'><td>z2</td></tr>"
       "<tr style='background:#fff'><td><a href=/z>zebra</a></td></tr></table>"
       "<table><tr><td>only cell <a href=/o>o</a></td></tr></table>"
       "<table summary=Summed><tr><td>summed <a href=/s>s</a></td></tr></table>"
       "<table style='empty-cells:hide'><tr><td>e1</td><td><a href=/h>hide</a></td></tr></table>"
       "<table><tr><td abbr=x>abbr</td><td><a href=/ab>ab</a></td></tr></table>"
       "<table style='border-collapse:collapse'><tr><td>collapsed</td><td><a href=/cc>cc</a></td></tr></table>"
       "<table><tr><td style='width:0;padding:0'></td><td>thin <a href=/t>t</a></td></tr></table>",
       Route::interactive},
      {"cells outside tables",
       "<div class=figure><div style='display:table-cell'><img src=/none.png alt=Picture> <a href=/p>caption</a>"
       "</div><div style='display:table-cell'><p><a href=/q>in blocks</a></p></div></div><p><a href=/r>after</a></p>",
       Route::interactive},
      // Strings of ::before and ::after boxes are in the names.
      {"generated strings in names",
       "<style>.s::before{content:'★ '} .t::after{content:' (new)'} .u::before{content:''} .v::before{content:'x';"
       "display:block} .w::after{content:'→'}</style><p><a class=s href=/a>Star</a> <a class=t href=/b>Tail</a> "
       "<a class=u href=/c>Empty</a> <a class=v href=/d>Block</a> <a href=/e>Part <span class=w>inside</span></a></p>"
       "<h2 class=s>Heading</h2><button class=t>Btn</button><table border=1><tr><td class=t>cell</td></tr></table>",
       Route::interactive},
      // A container that listens to a mouse button is a node of the tree.
      {"listening containers",
       "<div class=a><div><p><a href=/a>in a listening block</a></p></div></div><p><a href=/b>after</a></p>"
       "<div style='display:flex' class=b><div><p><a href=/c>in a listening flex box</a></p></div></div>"
       "<p>x <span class=c><a href=/d>in a listening span</a></span> <span class=d><a href=/e>hovered</a></span></p>"
       "<script>document.querySelector('.a').addEventListener('click', () => {});"
       "document.querySelector('.b').addEventListener('mousedown', () => {});"
       "document.querySelector('.c').addEventListener('mouseup', () => {});"
       "document.querySelector('.d').addEventListener('mouseover', () => {});</script>",
       Route::interactive},
      {"header cells and spans",
       "<table><tr><th colspan=2>Top</th></tr><tr><td>Prev <a href=/p>p</a></td><th> </th><td>Next</td></tr>"
       "<tr><td>x</td><th>a</th><th>h</th><th>b</th><td>y</td></tr><tr><td>x</td> <th>a</th> <th>h</th> "
       "<th>b</th> <td>y</td></tr><tr><th scope=col>Col</th><th scope=row>Row</th><td rowspan=2>span</td></tr>"
       "<tr><th></th><td></td></tr></table>"
       "<table><caption>Named <a href=/n>by caption</a></caption><tr><td>c1</td><td>c2</td></tr>"
       "<tfoot><tr><td>foot <a href=/f>f</a></td></tr></tfoot></table>"
       "<table><tr><td><table border=1><tr><td>inner <a href=/i>i</a></td><td>j</td></tr></table></td>"
       "<td>outer</td></tr></table>",
       Route::interactive},
      // A space at the end of a link's text stays in its name where the line
      // goes on after the link; at the end of the block it goes.
      {"spaces at the ends of names",
       "<p><em><a href=/x>\n\tlink then more\n\t</a>\n</em>. after</p><p>before<a href=/y> lead</a></p>"
       "<p><a href=/z>end of the block </a></p><h3><a href=/h> heading link </a></h3><table><tr><td>[<a href=/t"
       " title=t> &lt;&lt; Top </a>]</td></tr></table><p>x <b>b </b><a href=/b> after a space</a> <b>c</b><a "
       "href=/c> after c</a><a href=/d>trail </a><img src=/none.png alt=i> <a href=/e>before a break </a><br>"
       "<span style='display:inline-block'>box</span><a href=/f> after a box</a></p>",
       Route::interactive},
      // An element with an id (or an anchor with a name) may be a link's
      // target: the browser keeps it as a node.
      {"link targets and inline formatting",
       "<div id=target><p><a href=/1>one</a></p></div><p><a href=/2>two</a></p><p><span id=s><a href=/3>three</a>"
       "</span> <a name=n1>named anchor</a> <a id=i1>id anchor</a> <a>bare anchor</a></p><p><var>v</var> "
       "<samp>s</samp> <tt>t</tt> <u>u</u> <big>b</big> <acronym title=T>A</acronym> <dfn>d</dfn> <mark>m</mark> "
       "<ins>i</ins> <del>d</del> <s>s</s> <time>t</time></p><h2><a href=/h><var>x</var> and <tt>tt</tt> "
       "<mark>m</mark></a></h2><center>c <a href=/c>c</a></center><address>ad <a href=/ad>ad</a></address>"
       "<section id=sec><div><a href=/5>deep</a></div></section>",
       Route::interactive},
      {"text beyond ASCII in fields",
       "<p><input aria-label=Japanese value='日本語の値'> <select aria-label=Chinese><option>中文</option>"
       "<option selected>選択肢</option></select> <input aria-label=Arabic value='قيمة عربية'></p>"
       // No space joins an image's text to a no-break space beside it.
       "<table border=1><tr><td>&nbsp;<a href=/n><img alt=次へ src=/none.png></a></td><td><a href=/p><img alt=戻る "
       "src=/none.png></a>&nbsp;</td><td>テキスト<img alt=画像 src=/none.png>続き</td></tr></table>",
       Route::interactive},
      // Where the link starts a line, the space that opens it is kept in
      // its name.
      {"a link opening with white space after a space",
       "<p style=width:6em>aaaa bbbb See <a href=/x>\n  <code>settings.h</code></a>\nfor details.</p><p "
       "style=width:6em>aaaa bbbb See <a href=/y><code>\n <b>one</b></code></a> too.</p>"},
      {"asides", "<section><aside><p><a href=/s>in a section</a></p></aside><aside aria-label=named><p>named</p>"
                 "</aside></section><nav><aside><p><a href=/n>in a nav</a></p></aside></nav><main><aside><p>"
                 "<a href=/m>in main</a></p></aside></main><article><div><aside title=t><p>titled</p></aside>"
                 "</div></article>",
       Route::interactive},
  };
  check_parts(parts);
}

// The browser's tree keeps parts that only set the level of what they
// hold, and so the order in which the references are handed out: an
// anchor without a link that listens to a mouse button (a link), and a part
// of a line laid out as a block (a node, but a span).
TEST_F(TreeReadingsTest, ReferencesInTheExportsOrder) {
  const std::vector<Part> parts = {
      {"listening anchors without a link",
       "<p><a title=Help onclick='1'><img src=/none.png alt=Help></a> <a class=d>down</a> <a class=o>over</a> "
       "<a>plain</a></p><p><a href=/x>x</a></p><script>document.querySelector('.d').addEventListener('mousedown',"
       " () => {}); document.querySelector('.o').addEventListener('mouseover', () => {});</script>",
       Route::outline},
      {"parts of lines laid out as blocks",
       "<h2 style='position:relative'>Summary <small style='position:absolute;right:0'><a href=#s>collapse</a>"
       "</small></h2><div id=d><h2>Details</h2><div id=m><h3>Method</h3><p><a href=/x>x</a></p></div></div><div>"
       "<p><a href=/z>z</a></p><b style='float:right'><a href=/b>b</a></b><span style='display:block'><a href=/s>"
       "s</a></span><a class=o style='display:block'></a></div><script>document.querySelector('.o').append("
       "Object.assign(document.createElement('a'), {href: '/a', textContent: 'a'}))</script>",
       Route::interactive},
  };
  check_parts(parts);
}

// Small pages of what documentation pages hold, in the full outline: text
// as each line lays it out, the parts the tree adds and leaves out. Each is
// computed in the page in both modes and gives the export's output.
TEST_F(TreeReadingsTest, SameInTheFullOutlineOnDocumentationPagesParts) {
  std::string letters;  // past z the letters go on as aa, ab
  for (int item = 1; item <= 28; ++item) letters += "<li>" + std::to_string(item) + "</li>";
  std::string many_parts;  // a signature's parameters, as a generator writes them
  for (int item = 1; item <= 40; ++item)
    many_parts += "<em><span>p" + std::to_string(item) + "</span><span>=</span><span>None</span></em>, ";
  std::string many_empty;  // parts that give the name nothing
  for (int item = 1; item <= 120; ++item) many_empty += "<span></span>";
  std::string many_lines;  // each line break is a node of the name as well
  for (int item = 1; item <= 60; ++item) many_lines += "w" + std::to_string(item) + "<br>";
  // A sheet of another origin, whose rules the page cannot read.
  server.route("/parts.css", [](const FixtureRequest&) {
    FixtureResponse css;
    css.headers = {{"Content-Type", "text/css"}};
    css.body = ".q::first-letter{color:red}.l::first-letter{text-transform:uppercase}.t::first-line{text-transform:"
               "uppercase}.u{text-transform:uppercase}h3{margin:0}";
    return css;
  });
  const std::string other_origin = "http://a.test:" + std::to_string(server.port());
  const std::vector<Part> parts = {
      {"rules of a sheet of another origin",
       "<link rel=stylesheet href=" + other_origin + "/parts.css><p class=q>Hello <a href=/x>world</a></p><p "
       "class=l>lower <b>case</b></p><p class=t>first line</p><h2 class=u>up</h2><h3>plain <b>bold</b> text</h3><ul>"
       "<li>one<li>two</ul><p>a <a href=/a>one</a></p><p>b</p><p>c <i>three</i></p><p>d</p><p>e</p><p>f</p>",
       Route::outline},
      // A string laid out hidden keeps its place and gives no text nor name;
      // as a block it ends the line, an ignored node.
      {"hidden generated content",
       "<style>.cf::after{content:'.';display:block;height:0;visibility:hidden;clear:both}.h::before{content:'H';"
       "visibility:hidden}.s::after{content:' S ';visibility:hidden}.l{float:left}</style><div class=cf><div "
       "class=l><a href=/a>left</a></div><div class=l>right</div></div><div class=cf>text in <a href=/b>line</a>"
       "</div><p><a href=/e class=cf>link name</a> text</p><h2 class=cf>Heading</h2><p class=h>hidden before</p><p><a "
       "class=h href=/f>hid</a></p><div class=h></div><p>a <span class=s>spaced</span> b <a class=s href=/g>g</a> c"
       "</p><button class=s>btn</button><button class=cf>btn2</button><ul><li class=cf>item <a href=/d>d</a></li><li>"
       "two</li></ul>",
       Route::outline},
      // A plain picture is an image of no name, a box of its line; a button
      // laid out as a block, floated or not, is the button it is.
      // A part of a picture that an ARIA attribute names or describes is a
      // node of its own.
      {"pictures of parts with ARIA attributes",
       "<p>a</p><svg><circle aria-describedby=a></circle></svg><svg width=10 height=10><path aria-label=P d='M0 "
       "0h10v10z'/></svg><p>b <svg width=10 height=10><g aria-hidden=true><path d='M0 0h10v10z'/></g></svg></p>"},
      {"pictures a pointer marks",
       "<div><button>Go <svg style=cursor:pointer width=10 height=10><path d='M0 0h10v10z'/></svg></button></div><p>a "
       "<a href=/x>x</a></p>",
       Route::outline},
      {"pictures and buttons as blocks",
       "<p>a <svg width=10 height=10><path d='M0 0h10v10z'/></svg> b</p><div><svg width=10 height=10 class=x>\n"
       "<circle r=3 cx=5 cy=5 />\n</svg></div><button><svg width=10 height=10><path d='M0 0h10v10z'/></svg></button>"
       "<p><a href=/l>an <svg width=10 height=10><path d='M0 0h10v10z'/></svg></a> icon</p><pre>code <button "
       "style=float:right>Copy</button></pre><div><button style=display:block>Block</button> after</div><p>end</p>",
       Route::outline},
      {"inline formatting and breaks",
       "<p>A <code>c</code> <kbd>k</kbd> <cite>ci</cite> <var>v</var> <samp>s</samp> <tt>t</tt> <u>u</u> <big>b</big> "
       "<acronym>AB</acronym> x<sup>2</sup> y<sub>3</sub> end <br> next <br>\n last</p><p>one<br><br>\n two</p><hr>",
       Route::outline},
      {"lettered lists",
       "<ol type=a><li>one</li><li>two</li></ol><ol style=list-style-type:upper-alpha>" + letters +
           "</ol><ol style=list-style-type:lower-latin><li>x</li></ol>",
       Route::outline},
      {"aligned blocks",
       "<div align=center><p>centred <a href=/a>link</a></p><img src=/none.png alt=Graph></div><div align=right>"
       "text <span align=left>span</span></div><p align=justify>para</p>",
       Route::outline},
      {"abbreviations",
       "<p>An <abbr title='HyperText Markup Language'>HTML</abbr> page, <abbr>CSS</abbr> and <a href=/a><abbr "
       "title=Portable>PDF</abbr> file</a>.</p><dl><dt><abbr title=T>term</abbr></dt><dd>d</dd></dl>",
       Route::outline},
      {"preformatted text",
       "<pre>\nfirst\n  <em>em</em>  x\n\n</pre><pre style='white-space:pre-wrap'>line one   \n  two\ttab\n"
       "<b>bold</b> after</pre><div><p>&nbsp;&nbsp;The Library<br>\n&nbsp;&nbsp;-----<br>\n<br>\n text</p></div>",
       Route::outline},
      {"descriptions, quotes and images",
       "<dl><dt>term</dt><dd>def <a href=/x>link</a></dd></dl><blockquote><p>quoted</p></blockquote><center>c</center>"
       "<nav><ul><li><a href=/n>nav</a></li></ul></nav><article><h2>Art</h2></article><aside><p>aside</p></aside>"
       "<p><img src=/none.png alt=Picture> and <img src=/none.png alt=''> <img src=/none.png title=T alt=Alt></p>",
       Route::outline},
      {"tables in the outline",
       "<table><tr><td>layout</td><td>cell</td></tr></table><table border=1><colgroup><col width=50%><col></colgroup>"
       "<thead><tr><th>H</th><th>I</th></tr></thead><tbody><tr><td>c1</td><td>c2</td></tr></tbody></table>"
       "<table summary='Navigation header'><tr><td>a</td><td>b</td></tr></table>",
       Route::outline},
      {"text beyond ASCII in lines",
       "<p lang=ja>日本語の\n文章です。<a href=/a>リンク</a>\nの説明。ASCII\n日本 and 日本 <a href=/b>名前の\n続き</a>"
       "</p><p>中文<b>粗体</b>\n文字 — ¶ "
       "“quoted” café&nbsp;x</p><p>한국어\n문장</p>"
       // Spaces other than the ASCII one never collapse.
       "<p>a&#8201;&#8212;&#8201;b c&#8201; d &#8201;e&#8201;</p><p>&#8201;lead z&#8194;y&#12288;w&#8239;u "
       "<b>&#8201;</b> v</p>",
       Route::outline},
      {"boxes out of the flow and blocks in lines",
       "<p>a <span style=float:right>f</span> b</p><p>a<span style=float:right>f</span> b</p><div>text <div "
       "style='float:left'>blk</div> more</div><div>a <span style=position:absolute>abs</span> b</div><p>x <span "
       "style=display:block>block span</span> y</p><div>lead <p>para</p> tail <b>bold</b> <p>p2</p> </div>"
       "<div style='position:sticky;top:0'><p>sticky</p></div><pre style='overflow-x:auto'>scrolls</pre>"
       "<div style='display:flex'><div>one</div><div>two</div></div>",
       Route::outline},
      {"list items laid out apart",
       "<ul><li style=float:right><a href=/x>x</a></li><li style=display:inline>y |</li> <li style=display:inline>z"
       "</li><li style=display:inline-flex><div></div></li></ul><ul><li>a</li><li><div role=search "
       "style=display:inline><form style=display:inline><input placeholder=Search name=q><input type=submit value=Go>"
       "<input type=button value=Press></form></div></li></ul>",
       Route::outline},
      {"hidden parts of lines",
       "<style>a.headerlink{visibility:hidden} h1:hover>a.headerlink{visibility:visible}</style><h1 id=x>Title<a "
       "class=headerlink href=#x title=Permalink>¶</a></h1><p>para <span style=visibility:hidden>hidden <b>bold</b>"
       "</span> after</p>",
       Route::outline},
      {"generated strings and boxes",
       "<style>div.n::after{display:block;content:'';clear:both} p.t{display:inline} p.t:after{content:':'} "
       ".b::before{content:'★ '} .i::after{content:' (new)'} .e::after{content:''}</style><div class=n><p class=t>"
       "Note</p><p>text</p></div><div class=n>line only</div><p class=b>star para</p><p>x <span class=i>in</span> "
       "y</p><div class=e>empty after</div>",
       Route::outline},
      {"markers, images and labels",
       "<ul style='list-style:none'><li>none</li></ul><ul><li style='list-style-type:none'>none</li><li>disc</li>"
       "</ul><p><img src=/none.png> no text <img src=/none.png title='img title'> <img src=/none.png aria-label=l "
       "alt=a></p><div role=note aria-label='source link'>n</div><div role=search aria-label=s><p>s</p></div>"
       "<form aria-label=f><p>f</p></form><aside aria-label=a><p>a</p></aside><div role=group aria-label=g><p>g</p>"
       "</div><ul aria-label=l><li>l</li></ul><table aria-label=t border=1><tr><td>t</td><td>u</td></tr></table>",
       Route::outline},
      // A figure takes no name from its caption.
      {"figures and boxes laid out as tables",
       "<figure><img src=/none.png alt='an image'><figcaption><p><span>The caption</span><a href=#x title=Permalink>"
       "¶</a></p></figcaption></figure><figure><figcaption>First</figcaption><p>body</p></figure><hr size=6><div "
       "style='float:left;width:230px'><div><p>side</p></div><div title='Collapse sidebar' style='display:table;"
       "cursor:pointer;margin-left:218px'>\n<span style='display:block;position:fixed;top:50%'>&laquo;</span>\n"
       "</div></div><div style='position:sticky;top:0'><div title=Collapse style='float:right;display:table'><span "
       "style='display:table-cell'>&laquo;</span></div><p><a href=/s>side</a></p></div>",
       Route::outline},
      // Of what is not laid out, a label that names a field in it and a
      // text field's editor stay in the tree, ignored.
      {"hidden elements a label names",
       "<div style='display:none'><input type=checkbox id=t aria-label=Menu><label for=t><span></span></label><nav>"
       "<a href=/x>logo</a><form><input name=q aria-label=Search><input type=submit value=Go></form></nav></div>"
       "<div id=g><span style='display:none'><input></span><b>after</b></div>",
       Route::outline},
      // A space alone beside a box in the line (an image's aside) is no
      // node; nor is a paragraph laid out inline.
      {"spaces beside boxes in a line",
       "<ul><li style=display:inline>a</li> <li style=display:inline-flex><div></div></li> <li style=display:inline>"
       "b</li></ul><div id=g><b>a</b> <button>x</button></div><div id=h><label>d <input aria-label=e></label> "
       "<b>f</b></div><p><b>a</b> <img src=/none.png alt=i> <b>c</b></p>",
       Route::outline},
      // A block that holds only positioned boxes is a node; handlers of
      // keys, focus and the form change no node.
      {"positioned boxes alone, handlers and compact lists",
       "<div style='position:absolute;top:0;left:30%'><div class=x><div style='position:absolute'><p><a href=/m>main"
       "</a></p></div>\n</div><ul compact><li>item</li></ul></div>\n<div style='position:fixed;top:0;left:0'><ul><li>"
       "<a href=/t>toc</a></li></ul><form name=search onSubmit='return false' onMouseMove='this.q.value=1' "
       "onKeyUp='this.q.value=2'><input type=hidden name=q value=''><input type=text name=b "
       "onfocus=\"this.value=''\" value=Search></form></div>",
       Route::outline},
      // White space after an empty anchor that follows a text's end space
      // is a node of its own where that text wraps or ends its line, and
      // none where it lies in one line with what follows.
      {"a space after an empty anchor in one line or at a block's end",
       "<p>one <a name=m></a>\n<a href=/k>link</a> after</p><p style='width:6em'>one two three four <a id=e></a>\n"
       "</p>",
       Route::outline},
      {"a space after an empty anchor where the line wraps",
       "<p style='width:6em'>one two three <a name=n></a>\n<a href=/l>link</a> after</p><p style='width:8em'>one "
       "two three four five six <span></span> <code>code</code>.</p><p style='width:8em'>one two <a id=i>"
       "</a>\n<a href=/w>wordwordwordword</a></p>",
       Route::outline},
      {"spaces after empty anchors in a row where the line wraps",
       "<p style='width:8em'>one two three four five six <a name=n></a>\n<a name=m></a>\n<a href=/l>l</a> after</p>"
       "<p style='width:8em'>see <a href=/d>dynamics</a>, <a name=c></a>\n<a href=/c>crescendo</a>\n<a name=d></a>\n"
       "<a href=/e>decrescendo</a>\n</p><p style='width:8em'>one two three four five six <b>x</b>, <a name=p></a><a "
       "name=q></a>\n<code>\\page</code> in <code><a name=v></a>\n<a href=/v>Vertical</a></code> to</p>"},
      // White space alone that opens an element after a text's end space is
      // a text of the tree and opens the element's name where that text
      // wraps or the element starts a line, and none where both lie in one
      // line; before a box or another such space it is not modelled.
      {"a space opening an element in one line with the text before",
       "<p style='font:16px monospace;width:40ch'>See <a href=/s>\n  <code>settings.h</code></a>\nfor details, <span>"
       "<em>\n\t<a href=/a>\n\t ABI\n\t</a>\n </em>. </span></p><table><tr><td style='font:16px monospace;width:30ch'>"
       "Link with\n<a href=/f>\n<code>-lfs</code></a></td></tr></table>",
       Route::outline},
      {"a space opening an element where the text before wraps or the element starts a line",
       "<p style='font:16px monospace;width:10ch'>See <a href=/s>\n<code>settings.h</code></a> for details.</p><p "
       "style='font:16px monospace;width:10ch'>abc defg hi <em>\n<a href=/l>L</a></em> end</p><table><tr><td "
       "style='font:16px monospace;width:10ch'>Link with\n<a href=/f>\n<code>-lstdc++fs</code></a></td></tr></table>"
       "<h3 style='font:16px monospace;width:10ch'>one two <a href=/h>\n<em>heading link</em></a></h3>",
       Route::outline},
      {"a space opening an element before a box, before another such space, or in lines that overlap",
       "<p style='font:16px monospace;width:10ch'>abcdefghi <em>\n<span style=display:inline-block>Box</span></em> "
       "end</p><p style='font:16px monospace;width:10ch'>abcdefghi <em>\n<a href=/x>\n<code>xyz</code></a></em> end"
       "</p><p style='font:16px monospace;width:10ch;line-height:0.5'>abcdefghi <em>\n<a href=/y>Link</a></em> end"
       "</p>"},
      // A name keeps the spaces that never collapse as written, and joins
      // blocks beside them with a space.
      {"spaces that never collapse in names",
       "<dl><dt>\nMerge&#8201;&#8212;&#8201;only if\n</dt><dd>x</dd></dl><a href=/a>one&#8201;two</a><a href=/b>&#8201;"
       "edge&#8201;</a><a href=/c>a &#8201; b</a><h3>x&#8194;y&#12288;z&#8239;w</h3><button>p&#8201;q</button><a "
       "href=/d>x&#8201;<br>y</a><a href=/e><div>a&#8201;</div><div>b</div></a><a href=/f>&#8201;</a><h3>tail&#8201; "
       "</h3><h3><span>&#8201;</span>in</h3>",
       Route::outline},
      // Preformatted text in a name: each run of its white space is one
      // kept space.
      {"preformatted text in names",
       "<table><tr><td>Note</td><td><p>Do:</p><pre><code>  struct opt;\n\n\tmemset(&amp;opt, 0);</code></pre>\n</td>"
       "</tr></table><table><tr><td>N</td><td>before<pre>\n\tx\ty\n</pre></td></tr></table><table><tr><td>N</td><td>"
       "<pre>one <b>two</b>\n<i>three</i></pre>after</td></tr></table><a href=/p>x<pre>  one\n two</pre>y</a><button>"
       "<pre>\tb\n</pre></button><table><tr><td>N</td><td><div style='white-space:pre-wrap'>a\nb  c</div>z</td></tr>"
       "</table>",
       Route::outline},
      // An anchor out of the flow is a node, but floated and empty with no
      // name or id, which is ignored.
      {"anchors out of the flow",
       "<div style=position:relative><a name=Top style=position:absolute;top:-10em></a>\n<a name=top></a>\n<p>one "
       "<a style=float:left></a> two <a name=f style=float:right>fl</a> <a style=position:absolute></a> <span>in <a "
       "style=float:left> </a> s</span><a id=i style=float:left></a><a style=position:fixed>fixed <b>b</b></a></p>"
       "</div><ul style=list-style:none><li style=display:inline><a href=/a style=float:left>A</a></li></ul>",
       Route::outline},
      {"links in preformatted text",
       "<pre>call <a href=/f>f</a> or <a href=/g>g two</a>\n  then <a href=/h><b>h</b></a>\n</pre>",
       Route::outline},
      {"paragraphs laid out inline",
       "<style>p.t{display:inline} p.t::after{content:':'}</style><div id=n><p class=t>Note</p>\n<p "
       "style=display:inline>All <a href=/x>functions</a></p></div><div id=m><p style=display:inline>One <a "
       "href=/y>two</a></p></div>",
       Route::outline},
      // An inline block stands apart in a name, with a space even beside a
      // no-break space; a span laid out as one is a node only beside other
      // elements.
      {"inline blocks",
       "<style>.ib,code,tt,kbd{display:inline-block}</style><div><a href=#a><span class=ib>&#9660;</span></a><span>"
       "<a href=/l>label</a></span></div><div><span class=ib style=width:32px>&nbsp;</span><span><a href=/m>m</a>"
       "</span></div><p>t<span class=ib>alone</span> <b><span class=ib>in b</span></b></p><h2 id=h><span class=ib>"
       "<a href=#h>&#9670;&nbsp;</a></span>Title</h2><p><a href=/x>x <span class=ib>D</span>y</a> <a href=/c>c&nbsp;"
       "<code>code</code></a> <tt>t</tt> and <kbd>k</kbd></p><h3>x<a href=/i><img src=/none.png alt=I></a>y "
       "<span>v<img src=/none.png alt=C>w</span></h3>",
       Route::outline},
      // Spaces laid out as written and line breaks are kept at a name's ends.
      {"kept spaces in names",
       "<style>.l{white-space:pre}.w{white-space:pre-wrap}</style><div class=w><span class=l><a href=/1>   99</a>"
       "</span>code  x <a href=/o>operator[] </a>(y)</div><div class=w><a href=/a>a   b</a></div><p><a href=/b>a<br>"
       "</a>x <a href=/c><br>c</a> <a href=/d>d <br> e</a></p><table><tr><td><a href=/e>std::e</a> { <br> &nbsp;x }"
       "</td><td>f<br></td></tr><tr><td><h2>In a cell</h2></td><td>g</td></tr></table>",
       Route::outline},
      // A box laid out as a table holds blocks in a row and a cell the tree
      // leaves out; a clipped list; a generated line feed laid out as
      // written; a table of layout in a cell's name.
      {"code listings and member tables",
       "<style>.m{display:table;width:100%}.p ul{overflow:hidden;height:30px}.p li{float:left}"
       ".line{white-space:pre-wrap}.line:after{content:'\\000A';white-space:pre}.n{white-space:pre}</style>"
       "<div class=m><div><table><tr><td>#define X</td></tr></table></div><div><p>doc</p></div></div><div "
       "class=p><ul><li><a href=/i>include</a></li><li><a href=/f>file.h</a></li></ul></div><div><div class=line>"
       "<a id=l1 name=l1></a><span class=n>    1</span><span>// comment</span></div><div class=line><a id=l2 "
       "name=l2></a><span class=n>    2</span> </div></div><table><tr bgcolor='#f0f0f0'><td>a</td><td>b</td></tr>"
       "<tr><td>c</td><td>d</td></tr></table><table border=1><tr><td><table><tr><td>f&nbsp;</td><td>(</td><td></td>"
       "<td>)</td></tr></table></td><td>inline</td></tr><tr><td>x</td><td>y</td></tr></table>",
       Route::outline},
      // A heading that clips or scrolls what it holds, even to nothing, is
      // the node it is otherwise.
      {"headings that clip",
       "<style>.u{position:relative;height:0;text-indent:-999em;margin:0;overflow:hidden}</style><h1 class=u>Title"
       "</h1><p>text</p><h2 class=u></h2><h3 style=overflow:auto><a name=s></a>Sub <a href=/s>link</a></h3><h4 "
       "style='height:0;overflow:auto'>one<br>two</h4><h5 style=overflow-x:hidden>five</h5>",
       Route::outline},
      // A field laid out as a block, floated or in the flow, is the field it
      // is inline.
      {"fields laid out as blocks",
       "<style>.s{float:left;width:16%}.s input{display:block;float:left;width:92%}</style><div><form class=s "
       "action=/q><input type=hidden name=b value=x><input type=text name=q value=Find><input type=hidden name=q "
       "value=''></form><ul><li><a href=/a>A</a></li></ul></div><p>a <input placeholder=p style=float:right> b "
       "<input style=display:block> c</p><form action=/r><input value=v style=display:block></form><label>n <input "
       "type=checkbox style=display:block;float:left></label>",
       Route::outline},
      // An image out of the flow is the image it is in the line.
      {"images out of the flow",
       "<style>.r{float:right;padding:1em;border:1px solid #bbb}</style><div><h3>Goal</h3><img class=r "
       "src=/none.png alt=Design><p>text</p></div><p>a <img src=/none.png alt=L style=float:left> b</p><p><a "
       "href=/x><img class=r src=/none.png alt=Shot></a> link <a href=/y>lead <img src=/none.png alt=In "
       "style=position:absolute> tail</a></p><h2>head <img class=r src=/none.png alt=H></h2><ul><li><img class=r "
       "src=/none.png alt=I>item</li></ul>",
       Route::outline},
      // The browser cuts a name of many parts short: it gives that name,
      // unless it gives none.
      // A tag left open takes the next one's text for an attribute.
      {"an attribute a tag's text made",
       "<p>Chat</p><form action=/irc method=get name=f\n  <label>Name:\n    <input name=nick type=text size=15 value=''>"
       "\n  </label>\n  <input name=c type=hidden value=x>\n  <input type=submit value='Join'>\n</form>",
       Route::outline},
      {"a download link", "<p>Get <a class='reference download' download href=/f.py><code>f.py</code></a>.</p>",
       Route::outline},
      {"sidebars that scroll", "<aside style='overflow: auto; height: 3em'><p>Side</p><p>notes</p><p>that</p>"
       "<p>overflow <a href=/s>here</a></p></aside><aside style='overflow: hidden'><p>Short</p></aside>",
       Route::outline},
      // Positioned in the flow (relative, sticky), a part of a line is a
      // node, but a span; a list item is one in any case.
      {"positioned parts of a line",
       "<ul><li style='display:inline;position:relative'>Node v18</li><li style='display:inline;position:relative'>"
       "<a href=/t>Table</a> of contents<ul><li><a href=/a>a</a></li><li><a href=/b>b</a></li></ul></li></ul><p>t <b "
       "style='position:relative;top:2px'>bold <a href=/x>x</a></b> u <span style='position:relative'><a href=/s>in "
       "a span</a></span> <i style='position:sticky;top:0'><a href=/i>i</a></i></p><div>d <p style='display:inline;"
       "position:relative'><a href=/p>p</a></p></div><p><a href=/z>last</a></p>",
       Route::outline},
      // A block laid out as a box of its line: an inline block is a node
      // wherever it stands, an inline flex box only in a line its parent
      // makes up beside blocks; laid out inline, a part of the line.
      {"blocks laid out in a line",
       "<div class=page><div style='display:inline-block;border-top:2px solid'><h3>Macro <a href=/m>m</a></h3></div>"
       "<p>after</p><div>line <div style='display:inline-block'><a href=/x>in a box</a></div> tail</div><div><div "
       "style='display:inline-flex'><a href=/f>flex</a><a href=/g>items</a></div> text</div><div><p>block</p><div "
       "style='display:inline-flex'><a href=/b>beside blocks</a></div></div><ul><li style='display:inline-block'><a "
       "href=/l>item</a></li><li style='display:inline-block'>two</li></ul><div>x <div style='display:inline'>inline "
       "<a href=/i>div</a></div> y</div><p><a href=/z>last</a></p></div>",
       Route::outline},
      // Any box may clip or scroll what it holds: a block that scrolls, on
      // either side, is a node; one that clips without scrolling is laid
      // out as a visible one; the rest are the nodes they are otherwise.
      {"boxes that clip or scroll",
       "<nav style='overflow:auto;height:3em'><p>a</p><p>b</p><p><a href=/n>in nav</a></p></nav><div "
       "style='overflow-y:scroll;overflow-x:hidden;height:2em'><p>a</p><p>b</p><p><a href=/s>scrolls</a></p></div>"
       "<div style=overflow:scroll><p>fits</p></div><div style='overflow:clip;height:1em'><p>a</p><p>clipped</p>"
       "</div><span style='display:block;position:relative;top:-1em;overflow:auto;white-space:pre'>pre\n text</span>"
       "<section style=overflow:hidden><p>section</p></section><ul><li style='overflow:auto;height:1em'>one<br>two"
       "</li></ul><p style='white-space:nowrap;overflow:hidden;text-overflow:ellipsis;width:4em'>a cut line <a "
       "href=/c>link</a></p><dl><dt style='overflow:hidden;height:0'>term</dt><dd>d</dd></dl>",
       Route::outline},
      // A quote gives a name nothing, and parts its neighbours as a block.
      {"quotes in names",
       "<table><thead><tr><th>Kind</th></tr></thead><tbody><tr><td><p>Name:</p><blockquote><div><p>'nt': "
       "Windows</p><p>'pthread': <em>POSIX</em></p></div></blockquote></td></tr><tr><td>A<blockquote>q</blockquote>B"
       "</td></tr><tr><td><b>C</b><blockquote>q</blockquote><b>D</b></td></tr><tr><td><p>E</p><blockquote>q"
       "</blockquote><p>F</p></td></tr><tr><td><div><blockquote>nested</blockquote></div>tail</td></tr></tbody>"
       "</table><ul><li><a href=/x>Link <blockquote>in a link</blockquote> end</a></li></ul><h2>Head <blockquote>"
       "in a heading</blockquote></h2>",
       Route::outline},
      {"an inline quote in a name", "<p><a href=/i>G<blockquote style='display: inline'>q</blockquote>H</a></p>",
       Route::interactive},
      {"a name of many parts", "<dl><dt id=p>f(" + many_parts + ")</dt><dd>d</dd></dl>", Route::outline},
      {"a name of many line breaks", "<p><a href=/w>" + many_lines + "</a></p>", Route::outline},
      {"a name of many empty parts",
       "<p><a href=/e>" + many_empty + "</a> <a href=/t title=Titled>" + many_empty + "</a></p>"},
      // Collapsed borders are shared between the cells on either side of an
      // edge, their rows, row groups and the table: a cell has a side where
      // any of them has one.
      {"collapsed borders",
       "<style>table{border-collapse:collapse}.s td{border:1px solid #ddd}.r tr{border-bottom:1px solid}.g tbody{"
       "border-bottom:1px solid}.o td:first-child{border-left:1px solid}</style><table class=s style='border:1px "
       "solid #ddd'><tr><td><a href=/a>a</a></td><td>b</td><td>c</td></tr><tr><td>d</td><td>e</td><td>f</td></tr>"
       "</table><table style='border-top:2px solid'><tr><td><a href=/b>top</a></td><td>b</td></tr><tr><td>c</td>"
       "<td>d</td></tr></table><table style='border-left:1px solid'><tr><td><a href=/c>left</a></td><td>b</td></tr>"
       "<tr><td>c</td><td>d</td></tr></table><table style='border:1px solid'><tr><td><a href=/d>outer only</a></td>"
       "<td>b</td><td>c</td></tr><tr><td>d</td><td>e</td><td>f</td></tr><tr><td>g</td><td>h</td><td>i</td></tr>"
       "</table><table><tr><td style='border-right:1px solid'><a href=/e>shared</a></td><td>b</td></tr><tr><td>c"
       "</td><td style='border-left:3px solid'>d</td></tr></table><table><tr><td style='border-bottom:1px solid'>"
       "<a href=/f>across</a></td><td>b</td></tr><tr><td>c</td><td style='border-top:1px solid'>d</td></tr></table>"
       "<table class=r><tr><td><a href=/g>rows</a></td><td>b</td></tr><tr><td>c</td><td>d</td></tr><tr><td>e</td>"
       "<td>f</td></tr></table><table class=g><tbody><tr><td><a href=/h>group</a></td><td>b</td></tr><tr><td>c</td>"
       "<td>d</td></tr><tr><td>e</td><td>f</td></tr></tbody></table><table class=g><tbody><tr><td><a href=/i>"
       "groups</a></td><td>b</td></tr><tr><td>c</td><td>d</td></tr></tbody><tbody><tr><td>e</td><td>f</td></tr>"
       "</tbody></table><table class=o><tr><td><a href=/j>first</a></td><td>b</td><td>c</td></tr><tr><td>d</td>"
       "<td>e</td><td>f</td></tr><tr><td>g</td><td>h</td><td>i</td></tr></table><table><tr><td "
       "style='border:1px solid'><a href=/k>empty</a></td><td></td></tr><tr><td></td><td style='border:1px solid'>"
       "</td></tr><tr><td></td><td></td></tr></table><table><tr><td style='border:1px hidden'>x</td><td>y</td></tr>"
       "<tr><th style='border:2px solid'>h</th><td rowspan=2><a href=/l>l</a></td></tr></table>",
       Route::outline},
      {"colours of the body",
       "<body bgcolor=white text=black link='#0000FF' vlink='#840084' alink='#0000FF'><p>Coloured <a href=/c>link"
       "</a></p>",
       Route::outline},
      {"images without text in names",
       "<table><tr><td><a href=/h><img src=/none.png width=16 height=16 alt=Home></a></td><td><img src=/none.png "
       "width=16 height=16></td><td>b</td></tr></table><p><a href=/a>x<img src=/none.png width=16 height=16>y</a> "
       "<a href=/b><img src=/none.png width=16 height=16></a> <a href=/c><img src=/none.png alt='' width=16 "
       "height=16>z</a></p><button><img src=/none.png width=16 height=16>Go</button>",
       Route::outline},
      {"header cell of a table of one cell",
       "<table class=navigation width=100%><tr><th valign=middle><p class=title>Manual</p></th></tr></table>"
       "<a href=/n>next</a>",
       Route::outline},
      {"headers and footers",
       "<header><a href=/a>top</a></header><main><header><a href=/b>in main</a></header><p>text</p></main><article>"
       "<header>art <a href=/c>c</a></header></article><section><header><a href=/d>sec</a></header></section><nav>"
       "<header><a href=/e>nav</a></header></nav><div><header><a href=/f>in div</a></header></div><footer>"
       "<a href=/h>foot</a></footer><article><footer><a href=/i>art foot</a></footer></article><div role=main>"
       "<header>role main</header></div><header id=x class=y>idy</header><div role=article><footer>in role</footer>"
       "</div>",
       Route::outline},
      {"anchors laid out as inline blocks",
       "<style>div.index a[name]{display:inline-block;position:relative;top:-5em}</style><div class=index><h1>\n"
       "<a name=api-index></a>Index of new API</h1><a name=idx></a><a name=idxA></a><h3>A</h3><h2>x<a name=n></a>y"
       "</h2><h2>x <a name=m></a>y</h2><h2>x<a name=k></a> y</h2><p><a href=/l>link<a name=j></a></a></p></div>",
       Route::outline},
      {"centred parts of names",
       "<table border=0 width=100%><tr><td colspan=1 bgcolor=#eecfa1 align=center><center><b>Main Menu</b></center>"
       "</td></tr><tr><td>before<center>Centred</center>after <a href=/x>x</a></td></tr></table><button>Go<center>"
       "now</center></button>",
       Route::outline},
      {"event handler attributes",
       "<div><div onclick='1'>click</div><div><div onmouseover='1'>over</div></div><div><span onclick='1'>sclick"
       "</span> tail</div><div><span onmousedown='1'>sdown</span> tail</div><div><span onmouseover='1' "
       "onmouseout='1'>sover</span> tail</div><div><span ondblclick='1' onkeypress='1' onload='1'>others</span> tail"
       "</div><p onmouseover='1'>over <a href=/a onmouseover='1'>a link</a></p></div>",
       Route::outline},
      {"tab indexes",
       "<div><div tabindex=-1><p>in div</p></div></div><div><span tabindex=-1>span</span> tail</div><h2 tabindex=-1>"
       "Head</h2><main tabindex=-1><p>m</p></main><div><section tabindex=-1><p>sec</p></section></div><ul><li "
       "tabindex=-1>item</li></ul><p tabindex=-1>para</p><div><a name=x tabindex=-1>anch</a> t</div><div><div "
       "tabindex=0><p>in div</p></div></div><div><span tabindex=0>span</span> tail</div><h2 tabindex=0>Head</h2>"
       "<div tabindex=0>line</div><pre tabindex=0>code</pre>",
       Route::outline},
      {"list items outside a list",
       "<div><li>in div</li></div><li>in body <a href=/a>a</a></li><div><li style='list-style:none'>no marker</li>"
       "</div><div><li style='list-style-type:square'>square</li><li>two</li></div><p>after</p>",
       Route::outline},
      {"plain list items outside a list", "<div><li>in div</li></div><li>in body <a href=/a>a</a></li><div><li>x"
                                          "</li><li>two</li></div><p>plain</p>",
       Route::outline},
      {"rules in names",
       "<table class=index-cp border=0><tr><td></td><th align=left>Index Entry</th><td>&nbsp;</td><th align=left> "
       "Section</th></tr><tr><td colspan=4> <hr></td></tr><tr><th id=A>A</th><td></td><td></td></tr><tr><td></td><td "
       "valign=top><a href=/i>ABI</a>:</td><td>&nbsp;</td><td valign=top><a href=/j>Intro</a></td></tr><tr><td>a<hr>b"
       "</td><td>x</td></tr></table><button>one<hr>two</button>",
       Route::outline},
      // A line break opportunity parts a name's texts, but at an end of a
      // part that is a node; it is an ignored node below a role named by its
      // content only.
      {"line break opportunities",
       "<p><a href=/a>twisted.<wbr>internet.<wbr>base</a> text<wbr>more <code>a.<wbr>b</code></p><h2>Head<wbr>"
       "ing</h2><div class=fullName>x.<wbr>y</div><ul><li><a href=/b>x<wbr></a> a <wbr> b</li></ul><table border=1>"
       "<tr><th>h<wbr>i</th><td><p>c<wbr>d</p></td></tr><tr><td>1</td><td>2</td></tr></table><dl><dt>e<wbr>f</dt><dd>"
       "g<wbr>h</dd></dl><p><a href=/c>m <wbr>n</a> <a href=/d>x<span id=s>a<wbr></span>b</a> <a href=/e>x<b>a<wbr>"
       "</b>b</a> <a href=/f><code>c<wbr></code>d</a> <a href=/g>e<wbr><wbr>f</a></p><button>b<wbr>c</button>",
       Route::outline},
      // A flex item is made a block, but a line break opportunity is laid
      // out as one inline all the same.
      {"line break opportunities in flex boxes",
       "<div style='display:flex;flex-wrap:wrap'><code><a href=/a>twisted</a></code><wbr><code><a href=/b>internet</a>"
       "</code></div><h2 style=display:flex><span>p</span><wbr><span>q</span></h2><p>after</p>",
       Route::outline},
      // A disclosure is a group of two ignored slots, its summary's and its
      // content's; its summary a triangle named by its content, expanded as
      // the disclosure is open, its marker an ignored box in its line.
      {"disclosures",
       "<details open><summary>More <b>bold</b></summary><p>Inside <a href=/a>a</a></p></details><details><summary>"
       "Closed</summary><p>Hidden <a href=/b>b</a></p></details><details open><p>before</p><summary>Late</summary>"
       "<ul><li>x</li></ul></details><details open><summary>Outer</summary><details id=d><summary><span>Inner</span>"
       "</summary><p>x</p></details><h3>after</h3></details>",
       Route::outline},
      {"disclosures without a marker",
       "<style>.n>summary{list-style:none}</style><details class=n open><summary>No marker</summary><div><a href=/a>"
       "a</a></div></details><details open><summary>Marker</summary><p>y</p></details>",
       Route::outline},
      {"disclosures of a block summary",
       "<details open><summary style=display:block><b>Bl</b><i>o</i><code>ck</code></summary><p>z</p></details><details>"
       "<summary style=display:block><b>Cl</b><i>os</i><code>ed</code></summary><p>hidden</p></details>",
       Route::outline},
      // A list may hold a list in an item's place.
      {"lists in lists",
       "<ul class=toc><li><a href=/a>a</a> text</li><li><a href=/b>b</a></li>\n  <ul>\n    <li><a href=/c>c</a></li>\n"
       "  </ul></li>\n<li>d</li><ol><li>n</li></ol></ul><ul style='list-style-type:square'><li>s</li><ul><li>t</li>"
       "</ul></ul>",
       Route::outline},
      // A list laid out as an inline table is a box of its line.
      {"lists laid out as inline tables",
       "<style>ul.links{list-style:none;display:inline-table;margin:0}ul.links li{display:inline;white-space:nowrap}"
       "ul.links>li+li:before{content:'\\00B7'}</style><div id=package-header><span class=caption>aeson: JSON</span>"
       "<ul class=links id=page-menu><li><a href=/c>Contents</a></li><li><a href=/i>Index</a></li></ul></div><div>cap "
       "<ul class=links><li><a href=/d>One</a></li> <li><a href=/e>Two</a></li></ul> tail</div><ol "
       "style=display:inline-table><li>one</li><li>two</li></ol><p>after</p>",
       Route::outline},
      // A flex box makes an inline table a table.
      {"lists laid out as tables",
       "<style>#ph{display:flex;justify-content:space-between;white-space:nowrap}.caption{display:inline-block;margin:0}"
       "ul.links{list-style:none;display:inline-table;margin:0}ul.links li{display:inline}</style><div id=ph><span "
       "class=caption>aeson: JSON</span><ul class=links><li><a href=/c>Contents</a></li><li><a href=/i>Index</a></li>"
       "</ul></div><p>after</p><ul style=display:table><li>t1</li><li>t2</li></ul>",
       Route::outline},
      // A font is a part of a line, as a span is.
      {"fonts",
       "<p><font size=-1>\n  Made on <em>May 5</em> using <a href=/t><em>texi2any</em></a>.\n</font></p><p><font "
       "color='#000000'>You can\ndefine <b>pic</b></font></p><pre><B><FONT COLOR=PURPLE>\t what\t\tex\t</FONT></B>\n"
       "x <FONT COLOR=PURPLE>p</FONT></pre><h2><font face=serif>Head</font> <a href=/x><font color=red>in link</font>"
       "</a></h2><p><font id=f>with id</font> <font class=c>class</font></p><table border=1><tr><th><font size=-1>H"
       "</font></th><td><font>c</font></td></tr><tr><td>1</td><td>2</td></tr></table>",
       Route::outline},
      // A cell spanning rows makes the edges of a collapsed table unknown.
      {"collapsed borders with spans",
       "<table style='border-collapse:collapse'><tr><td rowspan=2 style='border-bottom:1px solid'><a href=/a>a</a>"
       "</td><td>b</td></tr><tr><td>c</td></tr><tr><td>d</td><td>e</td></tr></table>"},
      // An image laid out as a block is the image it is in a line, and
      // parts the texts around it as a block does.
      {"images laid out as blocks",
       "<div><a href=/x><img src=/none.png alt=logo style=display:block></a><p>Text</p></div><p>before<img alt=i "
       "style=display:block src=/none.png>after <a href=/y>y</a></p><div><img src=/none.png alt='' "
       "style=display:block></div><h2><img src=/none.png alt=H style='display:block;width:20px'>Head</h2><a href=/z>"
       "zz <img src=/none.png alt=Z style=display:block> tail</a><ul><li><img src=/none.png alt=L "
       "style=display:block>item</li></ul>",
       Route::whole},
      // An empty caption is no node; the table is one of data all the same.
      {"an empty caption",
       "<table><caption></caption></table><table><caption></caption><tr><td>c</td><td>d</td></tr></table>"
       "<table><caption>Named</caption><tr><td>e</td></tr></table>",
       Route::outline},
      // A list item laid out as flex or grid shows no marker, nor counts
      // among the numbered ones; its parts are blocks each, as a phrase's
      // laid out so are.
      {"list items and phrases laid out as flex boxes",
       "<style>li.f{display:flex}li.g{display:grid}</style><ul><li class=f><a href=/a>alpha</a> <span>one</span></li>"
       "<li class=f><code>x</code><div>block</div> </li><li>plain</li></ul><ol><li class=f><span>s1</span><span>s2"
       "</span></li><li class=g><span>g1</span> <span>g2</span></li><li>three</li></ol><ol><li class=f>a</li><li "
       "style=display:none>b</li><li>c</li><li class=g>d</li><li>e</li></ol><ul><li class=f>\n  <div><code "
       "style=display:flex><a href=#m title=x.m>connection<wbr>Made</a></code>\n  </div>\n</li><li class=f><div><code "
       "style=display:flex>only text</code></div></li></ul><p>a <code style=display:grid><a href=/q>q</a><span>s</span>"
       "</code> b</p>",
       Route::whole},
      // Links, images and phrases laid out as inline blocks are boxes of
      // their lines, and so are phrases laid out as inline flex boxes of
      // text alone.
      {"inline blocks of a line",
       "<style>.ib{display:inline-block}</style><p>before <a class=ib href=/a>link one</a> after <a class=ib href=/b>"
       "<i class=ib>x</i> icon</a> end</p><div><i class=ib></i> <b class=ib>bold</b> text <em class=ib>em</em><strong "
       "class=ib>st</strong></div><p><img class=ib src=/none.png alt=pic> caption <img class=ib src=/none.png alt=''>"
       "</p><h2><a class=ib href=/h>head link</a> rest</h2><ul><li><a class=ib href=/l>item</a></li><li><span "
       "class=ib>sp</span> <a href=/m>m</a></li></ul><style>.ct{position:absolute;left:-2em;white-space:nowrap}"
       ".in{width:1rem;height:1rem;display:inline-flex;justify-content:center}</style><div style=position:relative><a "
       "href=/t class=ct>[<span class=in>\u2212</span>]</a><p>doc</p></div><p>a <span class=in>x</span> b <a href=/q>q"
       "<span class=in>y</span>z</a></p><div><span class=in>only</span></div>",
       Route::whole},
      // A marker's image the page loaded is the marker, whatever the type;
      // one it could not load gives way to the type's marker.
      {"list markers of images",
       "<style>.ok{list-style-image:url(/dot.svg)}.bad{list-style-image:url(/none.png)}</style><ul><li class=ok>ok "
       "<a href=/a>a</a></li><li>plain</li><li class=bad>bad</li></ul><ul class=ok style=list-style-type:none><li>"
       "none</li></ul><ol class=ok><li>n1</li><li><p>n2</p></li></ol><ul class=bad style=list-style-type:none><li>"
       "gone</li></ul>",
       Route::outline},
      {"list markers of loaded images",
       "<style>.ok{list-style-image:url(/dot.svg)}</style><ul><li class=ok>ok <a href=/a>a</a></li><li>plain</li>"
       "</ul><ul class=ok style=list-style-type:none><li>none</li></ul><ol class=ok><li>n1</li><li><p>n2</p></li></ol>"
       "<ul class=ok><li><ul><li>nested</li></ul></li></ul>",
       Route::whole},
  };
  server.route("/dot.svg", [](const FixtureRequest&) {
    FixtureResponse dot;
    dot.headers = {{"Content-Type", "image/svg+xml"}};
    dot.body = "<svg xmlns='http://www.w3.org/2000/svg' width='6' height='6'><rect width='6' height='6'/></svg>";
    return dot;
  });
  check_parts(parts);
}

// An element of a hyphenated name that no shadow root renders is the plain
// element of its display: ignored in a line, a block node as a div is.
TEST_F(TreeReadingsTest, SameOnCustomElements) {
  const std::vector<Part> parts = {
      {"inline custom elements, unstyled",
       "<rustdoc-topbar><a href=/t>top</a> bar</rustdoc-topbar> text <x-icon>icon</x-icon> <a href=/a>a</a><p>Para "
       "<x-tag id=t>tagged</x-tag> <x-tag data-k=v><b>bold</b></x-tag> end</p>",
       Route::outline},
      {"custom elements laid out as blocks",
       "<style>.b{display:block}</style><mdbook-sidebar class=b><p>side <a href=/s>s</a></p>loose</mdbook-sidebar>"
       "<x-line class=b>just <a href=/l>a line</a></x-line><x-wrap class=b><x-line class=b>inner</x-line>"
       "<x-in>in <b>line</b></x-in></x-wrap><button>Last</button>",
       Route::outline},
      {"hidden custom elements",
       "<x-gone style=display:none><a href=/g>g</a></x-gone><x-hid hidden>h <a href=/h>h</a></x-hid> shown "
       "<x-v style=visibility:hidden>v <a href=/v>v</a></x-v> <a href=/z>z</a>",
       Route::outline},
      {"a custom element hidden from the tree",
       "<x-no aria-hidden=true><a href=/n>n</a></x-no> shown <a href=/z>z</a>", Route::interactive},
      {"a custom element laid out otherwise",
       "<x-box style=display:inline-block><a href=/i>in box</a></x-box><x-flex style=display:flex><a href=/f>f</a>"
       "</x-flex><p><a href=/z>after</a></p>"},
  };
  check_parts(parts);
}

// White space alone that no neighbour needs as a separator (white space,
// a comment, an element not laid out, an empty element that reads past
// itself, up to four levels down) is no text of the tree and gives a name
// nothing, nor the white space after it.
TEST_F(TreeReadingsTest, SameWithWhiteSpaceTheTreeLeavesOut) {
  const std::vector<Part> parts = {
      {"white space before white space",
       "<h3 id=h>\n<code>paths() -&gt; Dict</code>\n  \n  <span class=labels>\n  <small><code>property</code></small>\n"
       "  </span>\n\n<a href=#h style=display:none></a></h3><h3><b>X</b> <a href=/l> <i>link</i></a></h3><p><span>Hello"
       "</span> <span> </span> <span>World</span> <a href=/w>w</a></p>",
       Route::whole},
      {"white space beside no box",
       "<h3><b>X</b> <!--c--><b>Y</b></h3><h3><b>X</b><!--c--> <span> Y</span></h3><h3><b>X</b> <i "
       "style=display:none>Q</i><b>Y</b></h3><p><a href=/a>a</a> <script></script><a href=/b>b</a></p>",
       Route::whole},
      {"white space beside empty elements",
       "<h3><b>X</b> <span><span></span> <b>Y</b></span></h3><h3><b>X</b> <span><i><u> <b>Y</b></u></i></span></h3>"
       "<h3><b>X</b> <span><i><u><small> <b>Y</b></small></u></i></span></h3><h3><b>X</b> <span><i></i><u></u><b></b>"
       " <b>Y</b></span></h3><h3><b>X</b><span> </span><b>Y</b></h3>",
       Route::whole},
      // After an empty anchor that follows a text's end space, white space
      // is none where the text lies in one line with what follows, in any
      // font.
      {"spaces after empty anchors in a row",
       "<p>The usual <code>^</code> for a power.\n<span id=a></span>\n<span id=b></span>\n<span id=c></span>\nIn "
       "addition all functions.\n<span id=d></span>\n<span id=e></span>\n</p><ul><li>item <a href=/i>i</a>\n<span "
       "id=f></span>\n<span id=g></span>\n</li></ul>",
       Route::whole},
      {"a space after an empty anchor before a text of another font",
       "<p style='font:16px serif;white-space:nowrap'>Add the folder\n<span id=x></span>\n<samp style='font:11px monospace'>lib.so</samp>"
       " to <code>PATH</code></p>",
       Route::whole},
  };
  check_parts(parts);
}

// Generated boxes of documentation pages: a background layer out of the
// flow of white space alone is no part of the tree; an empty inline block
// (a link's icon) is a box of its line and a generic node of no name.
TEST_F(TreeReadingsTest, SameWithGeneratedBoxesOfDocumentationPages) {
  const std::vector<Part> parts = {
      {"a background layer",
       "<style>body::before{content:' ';position:fixed;width:100%;height:100%;top:0;left:0;z-index:-1}"
       "div::after{content:'';position:absolute}</style><h1>Title</h1><div><p>text <a href=/a>a</a></p></div>",
       Route::whole},
      // A string laid out as a block, in the flow or out of it, is a generic
      // node that holds its text; out of the flow, the line goes on past it.
      {"strings laid out as blocks",
       "<style>details.t{position:relative}details.t>summary{list-style:none}details.t>summary::before{content:'';"
       "width:16px;height:16px;display:inline-block}details.t>summary::after{content:'Expand';overflow:hidden;width:0;"
       "height:0;position:absolute}details.t[open]>summary.m{position:absolute}details.t[open]>summary.m>span{display:"
       "none}details.t[open]>summary::after{content:'Collapse'}.x::after{content:'Abs';position:absolute}.f::before{"
       "content:'Fl';float:left}.y::before{content:'Blk';display:block}</style><details class=t open><summary class=m>"
       "<span>Expand description</span></summary><div><p>Doc text.</p></div></details><details class=t><summary><h3>fn "
       "foo</h3></summary><p>body</p></details><p class=x>para <a href=/a>a</a></p><div class=y>after block <b>b</b>"
       "</div><p><a class=x href=/b>link</a> tail</p><div class=x>text only</div><div class=x><p>in div</p></div><div "
       "class=f>float text</div><div><span class=x>in span</span> t</div><div class=y></div><ul><li class=x>item</li>"
       "</ul><button class=x>btn</button>",
       Route::whole},
      {"icons of links",
       "<style>a.e::after{content:'';display:inline-block;width:7px;height:7px;margin-left:2px}</style><main><p>For "
       "<a class=e href=/x><code>Annotation</code></a> instances.</p><div><a class=e href=/y>java.lang.Object</a>\n"
       "<div>org.Utils</div></div><h3><a class=e href=/z>A</a>B</h3><h3>X <a class=e href=/w>A</a> <b>B</b></h3>"
       "<p><span>extends <a class=e href=/v>Object</a></span></p></main>",
       Route::whole},
  };
  check_parts(parts);
}

// The tree holds a text as `text-transform` shows it: upper or lower case
// of ASCII text is walked; capitals by words, other scripts, a language
// that cases otherwise, list letters and a field's value are the browser's.
TEST_F(TreeReadingsTest, SameWithTextTransformed) {
  const std::string cases = "<style>.u{text-transform:uppercase}.l{text-transform:lowercase}"
                            ".c{text-transform:capitalize}</style>";
  // Plain content around, so that the page is not mostly grafted.
  const std::string plain = link_list(12);
  const std::vector<Part> parts = {
      {"upper and lower case",
       cases + "<style>ul.nav li{float:left;list-style:none}</style><nav><ul class='nav u'><li><a href=/o>Overview</a>"
               "</li><li><a href=/p>Package</a></li><li>Class</li></ul></nav><p class=u>Upper <a href=/a>link text</a>"
               " and <b>bold</b></p><p class=l>LOWER <a href=/b>LINK Text</a> End</p><h3 class=u>head <code>code"
               "</code></h3><ul class=u><li>bullet <a href=/u>item</a></li></ul><p><a class=u href=/d title=Title>"
               "ddd</a></p><h4 class=u>&nbsp;\u2022&nbsp;TTF fonts</h4>",
       Route::whole},
      {"cases the walk leaves to the browser",
       cases + plain + "<p class=c>capital <a href=/c>words-here it's</a></p><p class=u lang=tr>istanbul <a href=/t>iki</a>"
               "</p><p class=u>stra\u00dfe <a href=/s>\u00df</a></p><ol class=u type=a><li>one</li><li>two</li></ol>"
               "<p><button class=u>press</button> <input class=u type=submit value=send></p><p><a href=/z>z</a></p>",
       Route::outline},
  };
  check_parts(parts);
}

// The focus, the document's own role and the attributes of widgets: the
// walk takes the pages.
TEST_F(TreeReadingsTest, SameOnFocusDocumentRolesAndWidgets) {
  const std::vector<Part> parts = {
      // The focused block, most of the page, is named by its content; a
      // title or a label names a focusable one.
      {"a focused block and titled focusable ones",
       "<div id=main tabindex=-1><h1>Head</h1><p>Some <a href=/x>link</a> text</p><div tabindex=-1 title=Tt>titled "
       "<b>x</b></div><div tabindex=0 title=Zt>zero</div><p><span tabindex=-1 aria-label=Al>sp <b>x</b></span> t</p>"
       "<ul><li>item</li></ul></div><script>document.getElementById('main').focus()</script>",
       Route::outline},
      {"a body of the role of a document",
       "<body role=document id=top class=c>lead text <a href=/x>link</a><div id=x><h1>Head</h1><p>para</p></div>",
       Route::outline},
      // A list a script made listen to clicks is a node of the cursor scan;
      // a title that repeats an element's text names nothing.
      {"a list that listens to clicks, and titled items",
       "<ul id=m><li title=P1>P1</li><li title=Q1><b>Q1</b></li><li title=R1>R1 more</li><li title=U1><a href=/u>U1"
       "</a> <a href=/v>v</a></li><li aria-label=L>x</li></ul><div tabindex=0 title=D1>D1</div><script>"
       "document.getElementById('m').onclick = () => true</script>",
       Route::outline},
      // A live region's attributes keep a node of any element, as an id
      // does; a script's hidden status region is out of the flow.
      {"live regions",
       "<div aria-live=polite><p>live <a href=/l>l</a></p><p>two</p></div><div aria-atomic=true><p>a</p><p>b</p>"
       "</div><p>a <span aria-relevant=additions>spanned</span> b <b aria-live=off>bold</b> c</p><h2 "
       "aria-live=polite>Head</h2><div role=status aria-live=assertive aria-relevant=additions "
       "style='position:absolute;width:1px;height:1px;overflow:hidden;clip:rect(0 0 0 0)'></div>",
       Route::outline},
      // Tabs chosen as their author says, the panel they show named by its
      // tab.
      {"tabs and their panels",
       "<div role=tablist aria-orientation=horizontal><button id=t0 role=tab aria-selected=true aria-controls=p "
       "tabindex=0 onclick='1'>All</button><button id=t1 role=tab aria-selected=false aria-controls=p tabindex=-1 "
       "onclick='1'>Static</button></div><div id=p role=tabpanel aria-labelledby=t0><div>content <a href=/x>x</a>"
       "</div><div>two</div></div><div role=tablist><div role=tab aria-selected=true>Div tab</div><div role=tab "
       "aria-selected=false aria-controls=q>Other</div></div><div id=q role=tabpanel><p>panel q</p></div>",
       Route::outline},
      // A hidden menu is an ignored node of the browser's; the panel a tab
      // controls is not kept for it.
      {"a hidden menu and a hidden panel",
       "<div id=w><p>x</p><ul style=display:none role=menu><li>a</li></ul></div><div id=v><p>y</p><ul id=u "
       "style=display:none><li>a</li></ul></div><div role=tablist><button role=tab aria-selected=true "
       "aria-controls=u>c</button></div><h2>Plain</h2><p>Some <a href=/a>text</a> and <b>more</b> text.</p><ul><li>"
       "one</li><li>two</li></ul>",
       Route::outline},
      {"search fields that check no spelling",
       "<div><input name=search autocomplete=off spellcheck=false placeholder='Press S to search' type=search></div>"
       "<p><input type=search value=abc spellcheck=true> <input type=search aria-label=Find> <input spellcheck=false "
       "value=t></p><textarea spellcheck=false>ta</textarea>",
       Route::outline},
  };
  check_parts(parts);
}

// Control characters (the C1 ones of a page of UTF-8 read as Latin-1), a
// soft hyphen and characters of private use (an icon font's) stay in a text
// as written; a name of them is the browser's.
TEST_F(TreeReadingsTest, SameWithControlCharactersInText) {
  const std::vector<Part> parts = {
      {"control characters and soft hyphens",
       "<pre>\xd8\xa7\xc2\x81" "b c\xc2\xad" "d e\xc2\x8d\xc2\x8f" "f\n \xc2\x90" "g\xc2\x9d" "h</pre><p>x\xc2\x81"
       "y z\xc2\xad" "w tab\x01" "ctl <a href=/l>link</a></p><p><a href=/s>soft\xc2\xad" "hyphen</a></p><pre>permalink: \uf0c1\n  sep</pre>",
       Route::whole},
  };
  check_parts(parts);
}

// Parts of a line hidden from the tree by their author are no nodes of it,
// and a name from content leaves them out.
TEST_F(TreeReadingsTest, SameWithContentHiddenFromTheTree) {
  const std::vector<Part> parts = {
      // A hidden sidebar out of the flow is one ignored node; a block of
      // parts the browser keeps none of is none.
      {"a hidden sidebar and hidden blocks",
       "<nav id=side aria-label=Contents aria-hidden=true style='position:fixed;left:-300px;width:200px'><ol><li><a "
       "href=/a><strong aria-hidden=true>1.</strong> Start</a></li></ol></nav><div id=w><p>x</p><ul aria-hidden=true>"
       "<li>i</li></ul></div><div id=v><p>y</p><div aria-hidden=true><h2>h</h2><p>p <b>b</b></p><img src=/none.png "
       "alt=A><svg width=10 height=10><path d='M0 0h10v10z'/></svg></div></div><p>text <a href=/l aria-hidden=true>l"
       "</a> more <button aria-hidden=true>b</button></p><main><h1>Title</h1><p>Some <a href=/x>text</a></p></main>",
       Route::outline},
      {"numbered links", "<ol><li><a href=/a><strong aria-hidden=true>1.</strong> Getting Started</a></li><li><a "
                         "href=/b><strong aria-hidden=true>1.2.</strong>Hello</a></li></ol>",
       Route::outline},
      {"hidden parts of a line", "Text <span aria-hidden=true>hidden <b>b</b> <em>e</em></span> after <a href=/z>z</a>"
                                 "<p>para <i aria-hidden=true class=icon></i><b aria-hidden=true>b</b>.</p>",
       Route::outline},
      // Hidden, in the flow or out of it, an element is left out with all it
      // holds but its list items, each an ignored node with its marker's.
      {"hidden boxes and lists",
       "<style>.x{position:absolute;visibility:hidden}.h{visibility:hidden}.f{float:left;visibility:hidden}</style>"
       "<main><div style=position:relative>\n  <span>merge</span><span>(*args)</span>\n  <span class=x>click to "
       "toggle source</span>\n</div><p>desc</p><div><nav class=x><a href=/n>n</a></nav>A1</div><div><ul class=x><li>"
       "i</li></ul>A2</div><div><a class=x href=/l>link</a>A3</div><div><h2 class=x>h</h2>A4</div><div><span class=f>"
       "<a href=/f>fl</a></span>A5</div><div><ul class=h><li>i</li><li>j</li></ul>B1</div><ul><li class=h>hidden "
       "item</li><li>shown</li></ul><div><dl class=x><dt>t</dt><dd>d</dd></dl>B2</div><div><ol class=h "
       "style=list-style-type:none><li>none</li></ol>B3</div></main>",
       Route::whole},
      // A label not laid out is an ignored node, with one for each of its
      // parts, where it names a field by its id or holds the check box it
      // names.
      {"labels not laid out",
       "<div><p>before</p><div style=display:none><span><label class=c>\n  <input type=checkbox value=false "
       "onclick=f()>\n    search in docstrings\n</label></span></div><p>after</p></div><div style=display:none><label>"
       "<input type=checkbox> two</label></div><div style=display:none><label for=q>lab</label><input id=q></div>",
       Route::whole},
      // An element hidden by its style is left out with all it holds, but
      // for each part of it with generated boxes: an ignored node with one
      // per box below it.
      {"hidden generated content",
       "<style>.h{visibility:hidden}.g::after{content:'G'}.b::after{content:'B';display:inline-block}.p::before{"
       "content:'P'}</style><h3>Title</h3><div><span class=h><a href=#t title=Link><span class=b></span></a><a "
       "href=/e title=Edit><span class='g p'></span></a></span></div><div><span class=h><a href=/a>text link</a>"
       "</span></div><div><div class='h g'></div></div><div><span class=h><b class=g>x</b></span></div><p>a <span "
       "class='h g'>y</span> b <span class='h b'>z</span> c</p><div><a href=/c class='h g'></a></div><p>end</p>",
       Route::whole},
  };
  check_parts(parts);
}

// Attributes no element of HTML has (a script's own), a page's data and
// attributes that hint at encodings, translation or microdata change no
// node, whatever element holds them; a style may still read them.
TEST_F(TreeReadingsTest, SameWithAttributesThatChangeNoNode) {
  const std::vector<Part> parts = {
      {"attributes of a script's own",
       "<style>[expanded=false] > ul { display: none }</style><ul><li id=no expanded=false>array<ul>"
       "<li><a href=/a>a</a></li></ul></li><li expanded=true imagepath=../img>open<ul><li><a href=/b>b</a></li>"
       "</ul></li></ul><div ng-click=go() tooltip=Tip><p>Text <span x-data=1>in a span</span> and <a href=/c "
       "v-if=shown>a link</a>.</p></div><h2 anchor-id=h>Heading</h2>",
       Route::whole},
      // A directory is a list; a list's busy and expanded states and what
      // a text field's combo box completes show nothing.
      {"a search of a combo box",
       "<div role=search><form action=# method=get><div><input id=sf role=combobox aria-label=Search "
       "aria-autocomplete=list aria-controls=sr type=text name=search placeholder=Search spellcheck=false "
       "title='Type to search'></div><ul id=sr aria-label='Search Results' aria-busy=false aria-expanded=false "
       "aria-atomic=false></ul></form></div><ul role=directory><li><a href=#n>::new</a></li><li><a href=#e>#each</a>"
       "</li></ul><ol aria-busy=true aria-expanded=true><li>c</li></ol>",
       Route::whole},
      {"hints and microdata",
       "<form action=# method=get accept-charset=utf-8 novalidate><div><label>Find <input name=q autocapitalize=off>"
       "</label></div></form><div itemscope itemtype=urn:example:t><p itemprop=name translate=no>Name "
       "<b itemprop=x>bold</b></p></div><img src=/i.png alt=Icon decoding=async crossorigin=anonymous "
       "referrerpolicy=no-referrer>",
       Route::whole},
      // Lengths a field takes change nothing of what it shows.
      {"lengths of fields",
       "<div class=navlinks><a href=/m>Modules</a><div><input type=search placeholder=Search... aria-label=Search "
       "minlength=2></div></div><p><input minlength=3 maxlength=5 value=ab> <input maxlength=2 value=abcd></p>",
       Route::whole},
  };
  check_parts(parts);
}

// A name from other elements is the browser's for that node; a relation
// changes the tree only where it points into hidden content, which is the
// browser's subtree there.
TEST_F(TreeReadingsTest, SameWithRelationsBetweenElements) {
  const std::string plain = "<nav>" + link_list(6) + "</nav>";
  const std::vector<Part> parts = {
      {"labelled by one or several elements",
       "<span id=a>First</span> <span id=b>Second <b>bold</b></span><button aria-labelledby='a b'>Own</button>"
       "<a href=/x aria-labelledby=b>link</a> <input aria-labelledby='a missing'><button id=self "
       "aria-labelledby='self a'>Self</button><h2 aria-labelledby=nope>Missing</h2><button aria-labelledby=a "
       "aria-label=Both>B</button>",
       Route::outline},
      {"labelled by hidden elements",
       "<span id=h hidden>Hidden label</span><div style=display:none><span id=d>in none</span></div><button "
       "aria-labelledby=h>B</button> <a href=/c aria-labelledby='d h'>C</a>",
       Route::interactive},
      {"labelled by an element hidden in a block",
       plain + "<div><p>Before <a href=/b>b</a></p><span id=h style=display:none>Hidden label</span></div><button "
               "aria-labelledby=h>B</button><p><a href=/z>after</a></p>",
       Route::outline},
      {"described by elements",
       "<div style=display:none><a href=/g>gone</a></div><p id=desc>Description text</p><button "
       "aria-describedby=desc>Described</button> <a href=/d aria-describedby='desc gone'>d</a>",
       Route::outline},
      {"described by a hidden element",
       plain + "<div><p>Before <a href=/b>b</a></p><p id=hd hidden>Hidden description</p></div><button "
               "aria-describedby=hd>B</button><p><a href=/z>after</a></p>",
       Route::outline},
  };
  check_parts(parts);
}

// A name the walk cannot compute is the browser's for that node alone, and
// the rest of the page is still computed in the page.
TEST_F(TreeReadingsTest, NamesTheWalkCannotComputeAreTheBrowsers) {
  const std::vector<Part> parts = {
      {"an image without text in a link",
       "<p>See <a href=/i><img src=/none.png> icon</a> and <a href=/j>plain</a>.</p><button>After</button>",
       Route::outline},
      {"a link of an image alone", "<p><a href=/i><img src=/none.png></a> <a href=/j>next</a></p>",
       Route::outline},
      {"a format character in a name",
       "<h2>Head</h2><p><a href=/z>zero\u200bwidth</a> <a href=/s>soft\u00adhyphen</a></p><button>After</button>",
       Route::interactive},
      {"an aria-label of odd spacing",
       "<p><button aria-label=' padded  label '>x</button> <a href=/a aria-label='a\tb'>y</a></p>",
       Route::outline},
      {"a title of odd spacing", "<p><a href=/t title=' two  spaces '></a> <a href=/u>next</a></p>",
       Route::outline},
      {"a hidden part of a name", "<p><a href=/h><span aria-hidden=true>x</span>Close</a> <a href=/n>next</a></p>",
       Route::interactive},
      {"a label of an emphasis", "<p><label>Name <em>first</em> <input></label> <a href=/l>next</a></p>",
       Route::outline},
      {"a table named by its caption",
       "<table><caption>Cap</caption><tr><th>H</th></tr><tr><td><a href=/c>c</a></td></tr></table>",
       Route::outline},
      {"a button input without a value", "<form><input type=submit> <input type=reset></form><a href=/n>next</a>",
       Route::interactive},
      {"a submit input without a value", "<form><p><input type=submit> <a href=/n>next</a></p></form>",
       Route::outline},
      {"a line break alone in a block of a cell",
       "<table border=1><tr><td><p>first</p><div><br></div></td><td><a href=/a>a</a></td></tr></table>",
       Route::interactive},
  };
  check_parts(parts);
}

// A block the walk cannot model is the browser's subtree, spliced in at its
// place: the rest of the page is still computed in the page, and the
// references before, inside and after it are handed out as the export does.
TEST_F(TreeReadingsTest, SubtreesTheWalkCannotModelAreTheBrowsers) {
  // Plain content around, so that the page is not mostly grafted.
  const std::string plain = "<nav>" + link_list(6) + "</nav>";
  std::string many_items;
  for (int item = 1; item <= 14; ++item)
    many_items += "<li><a href=/d" + std::to_string(item) + ">d" + std::to_string(item) + "</a></li>";
  const std::vector<Part> parts = {
      {"a formula deep in plain content",
       "<h1>Head</h1><p>Before <a href=/a>a link</a> text.</p><div><p>Deep <b>inside</b> <a href=/m>m</a></p><div>"
       "<p>formula <math><mi>x</mi><mo>=</mo><mn>2</mn></math> here <a href=/f>in it</a></p></div></div><ul><li>"
       "<a href=/b>after</a></li><li>two</li></ul><button>Last</button>",
       Route::outline},
      {"a list box in a label",
       plain + "<p>Before <a href=/a>a link</a></p><div><p>Pick <label>many <select multiple><option>o1</option>"
               "<option selected>o2</option></select></label></p></div><p><a href=/b>after</a></p>",
       Route::outline},
      {"a disclosure between lists",
       plain + "<ul><li><a href=/a>one</a></li></ul><details open><summary>More</summary><p>Inside <a href=/in>inside</a>"
       "</p><ul><li><ul><li><a href=/deep>deep</a></li></ul></li></ul></details><ol><li><a href=/b>after</a></li>"
       "</ol>",
       Route::outline},
      {"a closed disclosure",
       plain + "<details><summary>Closed</summary><p><a href=/d>in closed</a></p></details><p><a href=/z>after</a>"
               "</p>",
       Route::outline},
      {"a focusable block and a clickable one",
       plain + "<div tabindex=0><p>focusable <a href=/f>f</a></p></div><div onclick='1' style='cursor:pointer'><p>"
               "clickable <a href=/c>c</a></p></div><p><a href=/z>after</a></p>",
       Route::outline},
      // Generated content in a grafted subtree is the browser's, on every
      // later walk too.
      {"a generated block",
       plain + "<style>.g::before{content:'Gen';display:block}</style><div class=g><p>generated <a href=/g>g</a>"
               "</p></div><p><a href=/z>after</a></p>",
       Route::outline},
      {"a generated block after and a generated string inside",
       plain + "<style>.g::after{content:'End';display:block} .n::before{content:'Note: '}</style><div class=g><p "
               "class=n>noted <a href=/g>g</a></p></div><div><p class=n>formula <math><mi>x</mi></math> <a href=/f>"
               "f</a></p></div><p><a href=/z>after</a></p>",
       Route::outline},
      // The walk's own part outweighs the grafts' reads, though most of
      // the page is grafted.
      {"a disclosure of most of the page",
       "<h1>Head</h1>" + plain + "<details open><summary>More</summary><ul>" + many_items +
           "</ul></details><p><a href=/z>after</a></p><p><a href=/y>last</a></p>",
       Route::outline},
      {"two formulas at different depths",
       "<section><h2>One</h2><p><math><mi>a</mi></math> <a href=/1>first</a></p></section><div><div><div><p>"
       "<a href=/2>second</a> <math><mfrac><mi>b</mi><mi>c</mi></mfrac></math></p></div></div></div>"
       "<button>Last</button>" + plain,
       Route::outline},
  };
  check_parts(parts);
}

// Content the browser lays out beside the body, as the parser leaves it or
// a script puts it there: a link or button before the head, between the
// head and the body, after the body, a second body, a head laid out. The
// walk gives what the export gives, where it takes the page.
TEST_F(TreeReadingsTest, SameWithContentOutsideTheBody) {
  // Each script puts its node `where` among the root element's children.
  const auto beside = [](const std::string& where, const std::string& make) {
    return "<p>In the body <a href=/in>in</a></p><script>const root = document.documentElement; const made = (" +
           make + ")(); " + where + ";</script>";
  };
  const std::string link = "() => { const a = document.createElement('a'); a.href = '/a'; a.textContent = 'a link';"
                           " return a; }";
  const std::vector<Part> parts = {
      {"as the parser merges it",
       "</head><a href=/b>between</a><body><p>in</p></body><a href=/c>after the body</a><body class=x><a href=/d>"
       "second body</a></body></html><a href=/e>after the root</a>",
       Route::outline},
      {"link before the head", beside("root.insertBefore(made, document.head)", link), Route::outline},
      {"link between head and body", beside("root.insertBefore(made, document.body)", link), Route::outline},
      {"link after the body", beside("root.append(made)", link), Route::outline},
      {"texts beside the body", beside("root.append(' lead ', made, ' tail')", link), Route::outline},
      {"after a body of a line", "text " + beside("root.append(made)", link), Route::outline},
      {"button after the body",
       beside("root.append(made)",
              "() => { const b = document.createElement('button'); b.textContent = 'a button'; return b; }"),
       Route::outline},
      {"block before the head",
       beside("root.insertBefore(made, document.head)",
              "() => { const d = document.createElement('div'); d.innerHTML = '<button>Press</button> and text';"
              " return d; }"),
       Route::outline},
      {"second body of blocks",
       beside("root.append(made)", "() => { const b = document.createElement('body'); b.innerHTML = "
                                   "'<p>second <a href=/b>b link</a></p>'; return b; }"),
       Route::outline},
      {"second body of a line",
       beside("root.append(made)", "() => { const b = document.createElement('body'); b.innerHTML = "
                                   "'text <a href=/b>b link</a>'; return b; }"),
       Route::outline},
      {"svg on the root",
       beside("root.append(made)", "() => { const s = document.createElementNS('http://www.w3.org/2000/svg', 'svg');"
                                   " s.setAttribute('width', 10); s.setAttribute('height', 10); return s; }"),
       Route::interactive},
      {"head and title laid out", "<style>head, title {display: block}</style>" + beside("0", link), Route::outline},
      {"link in a head laid out",
       "<style>head {display: block}</style>" + beside("document.head.append(made)", link), Route::outline},
      {"style laid out in the head", "<style>head, style {display: block}</style><p>In the body</p>"},
  };
  check_parts(parts);
}

// A frame is a node of the walk: the page around it is computed in the page
// in both outlines, and each frame's document is captured under its line as
// the export's route captures it, of the same site or of another one.
TEST_F(TreeReadingsTest, FramesAreNodesOfTheWalk) {
  const std::string port = std::to_string(server.port());
  server.route("/inner", [](const FixtureRequest&) {
    return FixtureResponse::html("<!doctype html><title>Inner</title><h2>Inner frame</h2><p>Framed <a href=/i>"
                                 "inner link</a></p><button>Inner button</button>");
  });
  server.route("/diagram.svg", [](const FixtureRequest&) {
    FixtureResponse diagram;
    diagram.headers = {{"Content-Type", "image/svg+xml"}};
    diagram.body = "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' width='120' "
                   "height='40'><a xlink:href='/node'><text x='4' y='20'>Node</text></a></svg>";
    return diagram;
  });
  const std::string cross = "http://b.test:" + port + "/inner";
  const struct {
    const char* label;
    std::string html;
    std::size_t frames;
  } pages[] = {
      {"a frame of the same site between blocks",
       "<h2>Head</h2><p>Before <a href=/a>a link</a></p><iframe src=/inner title=Inner></iframe><p><a href=/b>after"
       "</a></p>", 1},
      {"a frame in a line", "<p>Text <iframe src=/inner></iframe> more <a href=/b>b</a></p><button>Last</button>", 1},
      {"a frame of its own text",
       "<ul><li><a href=/a>one</a></li></ul><iframe srcdoc='<p>Own <a href=/o>own link</a></p><button>Own button"
       "</button>' title=Own></iframe><button>Last</button>", 1},
      {"a frame of another site",
       "<h2>Head</h2><div><iframe src='" + cross + "' title=Remote></iframe></div><p><a href=/b>after</a></p>", 1},
      {"frames of both sites",
       "<nav><a href=/n>nav</a></nav><iframe src=/inner></iframe><p>Between <a href=/m>m</a></p><iframe src='" +
           cross + "' title=Remote>fallback <a href=/f>fallback link</a></iframe>", 2},
      {"a frame of a diagram",
       "<h2>Diagram</h2><div class=center><iframe scrolling=no frameborder=0 src=/diagram.svg width=120 height=40>"
       "<p><b>No diagram</b></p></iframe></div><p><a href=/b>after</a></p>", 0},
      {"a labelled frame, an empty one and hidden ones",
       "<p><iframe aria-label=Labelled src=/inner></iframe> <iframe></iframe></p><iframe style='display:none' "
       "src=/inner></iframe><div style='visibility:hidden'><iframe src=/inner></iframe></div><p><a href=/b>after</a>"
       "</p>", 1},
  };
  for (std::size_t i = 0; i < std::size(pages); ++i)
    server.route("/framed" + std::to_string(i), [html = pages[i].html](const FixtureRequest&) {
      return FixtureResponse::html("<!doctype html><title>Framed</title>" + html);
    });
  ASSERT_NO_FATAL_FAILURE(attach_browser());
  for (std::size_t i = 0; i < std::size(pages); ++i) {
    SCOPED_TRACE(pages[i].label);
    ASSERT_NO_FATAL_FAILURE(load("http://a.test:" + port + "/framed" + std::to_string(i)));
    // Each frame's document is in the text before the routes are compared.
    ASSERT_TRUE(drain_until([&] {
      Json answer = snapshot(Reading::records, Json::object());
      const std::string text = answer.is_object() ? answer.value("snapshot", "") : "";
      std::size_t shown = 0;
      for (const char* button : {"Inner button", "Own button"})
        for (std::size_t at = text.find(button); at != std::string::npos; at = text.find(button, at + 1)) ++shown;
      return shown == pages[i].frames;
    }));
    // Its count of the document's nodes is the document search's, which
    // counts a frame's document of the same process too: no document
    // snapshot is read.
    for (const Json& options : {Json{{"interactive", true}}, Json::object()}) {
      const std::size_t before = page_tree_captures_without_snapshot();
      EXPECT_TRUE(computed_in_page(options)) << options.dump();
      EXPECT_EQ(page_tree_captures_without_snapshot(), before + 1) << options.dump();
    }
    for (const Json& options : option_sets("body")) ASSERT_NO_FATAL_FAILURE(check_readings(pages[i].label, options));
    ASSERT_NO_FATAL_FAILURE(check_change(pages[i].label));
    ASSERT_NO_FATAL_FAILURE(check_change(pages[i].label, {{"interactive", true}}));
  }
}

}  // namespace
}  // namespace corvane::snapshot
