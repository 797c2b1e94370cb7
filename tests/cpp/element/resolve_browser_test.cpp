// Element resolution against a real Chromium, on a page with a same-process
// frame and a cross-site (out-of-process) frame: references from a snapshot,
// CSS and XPath selectors in the selected frame, click points inside their
// elements, the covering-element test, re-finding a replaced node, and the
// offset of a frame's viewport.

#include "cli/src/native/element/resolve.hpp"

#include <string>

#include <gtest/gtest.h>

#include "adapter/documents/client_documents.hpp"
#include "adapter/documents/evaluation.hpp"
#include "cli/src/native/actions/navigation/navigation.hpp"
#include "cli/src/native/actions/snapshot/snapshot.hpp"
#include "cli/src/native/actions/state.hpp"
#include "cli/src/runtime/runtime.hpp"
#include "tests/support/browser_state.hpp"
#include "tests/support/fixture_server.hpp"

namespace corvane::element {
namespace {

using corvane::testing::FixtureRequest;
using corvane::testing::FixtureResponse;
using json::Json;

// The style sets border and margin to zero, so an element's rectangle is exactly these four
// numbers. The expected click points and frame offsets in the tests are worked out from them. The
// string has no final semicolon.
std::string box(int left, int top, int width, int height) {
  return "position:absolute;border:0;margin:0;left:" + std::to_string(left) + "px;top:" + std::to_string(top) +
         "px;width:" + std::to_string(width) + "px;height:" + std::to_string(height) + "px";
}

// Each test starts with the outer page loaded and both frames ready. The helpers share the
// fixture's state: take_snapshot fills state->ref_map, and ref_of, center and object read it. A
// test that uses references must therefore take a snapshot first. Failed lookups come back from
// the string helpers as "failed: ..." or "none", so a mismatch shows its reason in the test
// output.
class ResolveBrowserTest : public corvane::testing::BrowserStateTest {
 protected:
  void SetUp() override {
    // The port must be known before the markup is built, because the cross frame's address
    // contains it.
    const std::string port = std::to_string(server.port());
    // The fixed banner covers x 0 to 300 and y 50 to 100. The centre of save2, (10+50, 60+15) =
    // (60, 75), lies under it, while the centre of save1 at (60, 25) and everything from y 110
    // down stay clear. The cover checks depend on these numbers.
    const std::string outer =
        "<title>outer</title><body style='margin:0'>"
        "<button id=save1 style='" + box(10, 10, 100, 30) + "'>Save</button>"
        "<button id=save2 style='" + box(10, 60, 100, 30) + "'>Save</button>"
        "<div id=cookie-banner style='position:fixed;left:0;top:50px;width:300px;height:50px'></div>"
        "<label id=lab style='" + box(10, 110, 200, 20) + "'><input id=agree type=checkbox checked>Agree</label>"
        "<p id=para style='" + box(10, 140, 200, 20) + "'>Hello <b>world</b></p>"
        "<iframe id=same src='/same' style='" + box(0, 200, 300, 100) + "'></iframe>"
        "<iframe id=cross src='http://b.test:" + port + "/cross' style='" + box(30, 320, 300, 100) + "'></iframe>"
        "</body>";
    server.route("/outer", [outer](const FixtureRequest&) { return FixtureResponse::html(outer); });
    server.route("/same", [](const FixtureRequest&) {
      return FixtureResponse::html("<body style='margin:0'><button id=inner style='" + box(20, 20, 60, 20) +
                                   "'>Inner</button></body>");
    });
    server.route("/cross", [](const FixtureRequest&) {
      return FixtureResponse::html("<body style='margin:0'><button id=remote style='" + box(40, 30, 80, 20) +
                                   "'>Remote</button></body>");
    });

    // a.test and b.test are different sites, so with --site-per-process the cross frame gets its
    // own process, while /same stays with the page. The resolver rule sends both names to the
    // local fixture server.
    ASSERT_NO_FATAL_FAILURE(attach({.chromium = {.extra_args = {"--site-per-process",
                                                                "--host-resolver-rules=MAP *.test 127.0.0.1"}},
                                    .ensure_page = true,
                                    .fetch_handler = true}));
    page = state->browser->active_session_id().value();
    client = state->browser->client;

    auto navigated = runtime::block_on(
        rt, actions::navigate_active_page(*state, "http://a.test:" + port + "/outer", browser::WaitUntil::Load));
    ASSERT_TRUE(navigated) << navigated.error();
    // Only the out-of-process frame gets an entry in iframe_sessions, so one entry means the cross
    // frame is attached and begin() below is that frame.
    ASSERT_TRUE(drain_until([&] { return state->iframe_sessions.size() == 1; }));
    cross_frame = state->iframe_sessions.begin()->first;
    cross_session = state->iframe_sessions.begin()->second;
    auto tree = runtime::block_on(rt, client->send_command_no_params("Page.getFrameTree", page));
    ASSERT_TRUE(tree) << tree.error();
    // The same-process frame comes first in the markup, so it is child 0. It has no session of its
    // own, which is why its id is read from the page's frame tree.
    same_frame = (*tree)["frameTree"]["childFrames"][0]["frame"]["id"].get<std::string>();
    // The frame's document has loaded when its button answers.
    ASSERT_TRUE(drain_until([&] {
      auto v = eval_in(same_frame, "document.getElementById('inner') !== null");
      auto w = eval_in(cross_frame, "document.getElementById('remote') !== null");
      return v && *v == Json(true) && w && *w == Json(true);
    }));
  }
  Result<Json> eval_in(const std::string& frame, std::string expression) {
    return runtime::block_on(rt, documents::evaluation::evaluate(*client, page, state->iframe_sessions, frame,
                                                                 std::move(expression)));
  }
  // An evaluation error is turned into a JSON string instead of being returned, so comparing it
  // with an expected value fails and prints the reason.
  Json eval_page(std::string expression) {
    auto v = runtime::block_on(rt, state->browser->evaluate(std::move(expression)));
    return v ? *v : Json("failed: " + v.error());
  }
  Result<std::string> take_snapshot(Json command = Json{{"action", "snapshot"}}) {
    auto data = runtime::block_on(rt, actions::handle_snapshot(*state, command));
    if (!data) return fail(data.error());
    return (*data)["snapshot"].get<std::string>();
  }
  // The reference of the snapshot's element with this role and name.
  std::string ref_of(const std::string& role, const std::string& name, std::size_t occurrence = 0) {
    // The counter drops only on entries whose role and name both match, because && stops earlier
    // for the others. With occurrence 1, the first "Save" compares 1 with 0 and lowers the
    // counter, and the second compares 0 with 0 and is returned. This relies on the sorted order
    // of the entries.
    for (const auto& [id, entry] : state->ref_map.entries_sorted())
      if (entry.role == role && entry.name == name && occurrence-- == 0) return id;
    return "none";
  }
  Result<ClickPoint> center(std::string target) {
    return runtime::block_on(rt, resolve_element_center(client, state->ref_map, page, state->iframe_sessions,
                                                        std::move(target)));
  }
  Result<ResolvedObject> object(std::string target) {
    return runtime::block_on(rt, resolve_element_object_id(client, state->ref_map, page, state->iframe_sessions,
                                                           std::move(target)));
  }
  // The id of the resolved element, read in its own session.
  std::string id_of(const Result<ResolvedObject>& resolved) {
    if (!resolved) return "failed: " + resolved.error();
    // A remote object id is valid only in the session that issued it, so the call goes to
    // resolved->session_id and not to the page. returnByValue makes the answer the id string
    // itself instead of another object handle.
    Json params{{"objectId", resolved->object_id},
                {"functionDeclaration", "function() { return this.id; }"},
                {"returnByValue", true}};
    auto answer = runtime::block_on(rt, client->send_command("Runtime.callFunctionOn", params, resolved->session_id));
    return answer ? (*answer)["result"]["value"].get<std::string>() : "failed: " + answer.error();
  }
  // The id of the element under a click point, in the document that owns the point.
  std::string hit(const Result<ClickPoint>& point, const std::optional<std::string>& frame = std::nullopt) {
    if (!point) return "failed: " + point.error();
    const std::string x = std::to_string(point->x), y = std::to_string(point->y);
    // A point in the cross session is already relative to that frame's own viewport, so it is used
    // there without subtracting the frame's position. If nothing lies under the point, reading .id
    // from null throws, and the result is "none".
    if (point->session_id == cross_session) {
      auto v = eval_in(cross_frame, "document.elementFromPoint(" + x + "," + y + ").id");
      return v && v->is_string() ? v->get<std::string>() : "none";
    }
    // Page coordinates: a same-process frame is entered.
    Json v = eval_page("(() => { let doc = document, x = " + x + ", y = " + y +
                       "; let el = doc.elementFromPoint(x, y);"
                       " if (el && el.tagName === 'IFRAME') { const r = el.getBoundingClientRect();"
                       " el = el.contentDocument.elementFromPoint(x - r.left, y - r.top); }"
                       " return el ? el.id : 'none'; })()");
    // For a same-process frame the script takes off the frame's corner before looking inside. The
    // inner button's centre is (50, 230) on the page, and with the frame at (0, 200) that becomes
    // (50, 30) in its document.
    return v.is_string() ? v.get<std::string>() : "none";
  }

  std::shared_ptr<cdp::CdpClient> client;
  std::string page, same_frame, cross_frame, cross_session;
};

TEST_F(ResolveBrowserTest, ReferencesFromASnapshotResolveInEveryFrame) {
  auto text = take_snapshot();
  ASSERT_TRUE(text) << text.error();
  // Both buttons have the same role and name, so the second is reached by its occurrence index.
  const std::string save1 = ref_of("button", "Save"), save2 = ref_of("button", "Save", 1);
  const std::string inner = ref_of("button", "Inner"), remote = ref_of("button", "Remote");
  ASSERT_NE(inner, "none") << *text;
  ASSERT_NE(remote, "none") << *text;
  // Main-document references first, then each frame's, spliced under its line.
  const std::string frames = "  - Iframe [ref=e4]\n    - button \"Inner\" [ref=" + inner + "]\n"
                             "  - Iframe [ref=e5]\n    - button \"Remote\" [ref=" + remote + "]";
  EXPECT_NE(text->find(frames), std::string::npos) << *text;
  EXPECT_EQ(save1, "e1");
  // Inner is e6 although it is printed between the lines of e4 and e5: the main document is
  // numbered to its end before the content of a frame is numbered.
  EXPECT_EQ(inner, "e6");
  EXPECT_EQ(state->ref_map.get(inner)->frame_id, same_frame);
  EXPECT_EQ(state->ref_map.get(remote)->frame_id, cross_frame);

  // Click points lie inside their elements, in the session of their document.
  struct Case {
    std::string target, element, session;
  };
  // The rows cover the three spellings of a reference, "@e1", "ref=e6" and a bare id with spaces
  // around it, and then a CSS and an XPath selector. The same-process frame expects the page's
  // session, and the cross frame expects its own.
  const std::vector<Case> cases = {
      {"@" + save1, "save1", page},       {"ref=" + inner, "inner", page}, {"  " + remote + " ", "remote", cross_session},
      {"#save1", "save1", page},          {"xpath=//button[@id='save1']", "save1", page},
  };
  for (const auto& c : cases) {
    auto point = center(c.target);
    // This must be an ASSERT, because the next lines read through point.
    ASSERT_TRUE(point) << c.target << ": " << point.error();
    EXPECT_EQ(point->session_id, c.session) << c.target;
    EXPECT_EQ(hit(point), c.element) << c.target;
    EXPECT_EQ(id_of(object(c.target)), c.element) << c.target;
  }
  // The point is relative to the frame's viewport: 40 + 80/2 = 80 across and 30 + 20/2 = 40 down.
  // The frame's own position of (30, 320) on the page is not added.
  EXPECT_EQ(center("@" + remote)->x, 80);
  EXPECT_EQ(center("@" + remote)->y, 40);

  // The cover test names the banner, whichever way the element is named.
  EXPECT_EQ(center("@" + save2).error(), intercepted_error("@" + save2, "div#cookie-banner"));
  // The error repeats the target as the caller wrote it, so the reference and the selector give
  // different texts for the same covered button.
  EXPECT_EQ(center("#save2").error(), intercepted_error("#save2", "div#cookie-banner"));

  // Texts and checked states.
  auto words = runtime::block_on(rt, get_element_text(client, state->ref_map, page, state->iframe_sessions, "#para"));
  EXPECT_EQ(words, "Hello world");
  const std::string agree = ref_of("checkbox", "Agree");
  // The checked state is read from the checkbox itself and also through the label that contains
  // it.
  for (const std::string& target : {"@" + agree, std::string("#lab")}) {
    auto checked = runtime::block_on(rt, is_element_checked(client, state->ref_map, page, state->iframe_sessions, target));
    EXPECT_EQ(checked, true) << target;
  }
  auto unchecked = runtime::block_on(rt, is_element_checked(client, state->ref_map, page, state->iframe_sessions, "#save1"));
  // A button has no checked state, and the answer for it is false, not an error.
  EXPECT_EQ(unchecked, false);

  // Misses.
  EXPECT_EQ(center("@e9999").error(), "Unknown ref: e9999");
  // Both "@e9999" and "ref=e9999" are reported by the bare id, without the prefix.
  EXPECT_EQ(object("ref=e9999").error(), "Unknown ref: e9999");
  EXPECT_EQ(object("#nope").error(), "Element not found: #nope");
  EXPECT_EQ(center("#nope").error(), "Element not found: #nope");

  // The out-of-process frame's viewport starts at its owner's content corner.
  auto offset = runtime::block_on(rt, session_viewport_offset(client, page, cross_session, state->iframe_sessions));
  // The frame's box starts at (30, 320), and its border is zero, so its content corner is the same
  // point.
  EXPECT_EQ(offset, (std::pair<double, double>{30, 320}));
  EXPECT_EQ(runtime::block_on(rt, session_viewport_offset(client, page, page, state->iframe_sessions)),
            (std::pair<double, double>{0, 0}));
  // The page's own session has offset zero, but a session that belongs to no known frame must give
  // an error and not fall back to zero.
  EXPECT_EQ(runtime::block_on(rt, session_viewport_offset(client, page, "NO-SESSION", state->iframe_sessions)).error(),
            "Cannot locate recording cursor frame");
}

TEST_F(ResolveBrowserTest, SelectorsSearchTheSelectedFrame) {
  const auto& documents = client->documents();
  documents->set_frame(same_frame);
  EXPECT_EQ(id_of(object("#inner")), "inner");
  // A same-process frame is reached through the page's session, so the selected frame alone does
  // not change the session id.
  EXPECT_EQ(object("#inner")->session_id, page);
  // The main document has two buttons before the frame, so a search that started in the page would
  // give save1 here and not inner.
  auto point = center("xpath=//button");
  ASSERT_TRUE(point) << point.error();
  EXPECT_EQ(hit(point), "inner");
  // save1 exists in the main document. The miss shows that a selector does not fall back to the
  // page once a frame is selected.
  EXPECT_EQ(object("#save1").error(), "Element not found in the selected frame: #save1");
  EXPECT_EQ(center("#save1").error(), "Element not found in the selected frame: #save1");

  documents->set_frame(cross_frame);
  EXPECT_EQ(id_of(object("#remote")), "remote");
  EXPECT_EQ(object("#remote")->session_id, cross_session);
  auto remote = center("#remote");
  ASSERT_TRUE(remote) << remote.error();
  // The same point as for the reference in the first test: selecting the frame does not change the
  // coordinate system of its click points.
  EXPECT_EQ(*remote, (ClickPoint{80, 40, cross_session}));

  // A reference in form is never a selector; a frame that is gone fails first.
  EXPECT_EQ(object("e9999").error(), "Unknown ref: e9999");
  documents->set_frame("NO-SUCH-FRAME");
  // The target is the same one that gave "Unknown ref" just above. The changed error shows that
  // the selected frame is checked before the reference is looked up.
  EXPECT_EQ(object("e9999").error(), "Frame execution context detached: NO-SUCH-FRAME");
  documents->set_frame(std::nullopt);
}

TEST_F(ResolveBrowserTest, AThrowingOrForeignLookupIsNoElement) {
  // An invalid selector throws in every document; a page whose lookup answers
  // something else than a node names no element.
  struct Frame {
    std::optional<std::string> frame;
    std::string not_found;
  };
  // The wording depends on the kind of frame: only the same-process frame's message mentions the
  // selected frame, while the cross frame gives the same text as the main page.
  const std::vector<Frame> frames = {{std::nullopt, "Element not found: "},
                                     {same_frame, "Element not found in the selected frame: "},
                                     {cross_frame, "Element not found: "}};
  const std::vector<std::pair<std::string, std::string>> invalid = {
      {"#1", "SyntaxError: Failed to execute 'querySelector' on 'Document': '#1' is not a valid selector."},
      {"div[", "'div[' is not a valid selector."},
      {":::", "':::' is not a valid selector."},
      {"xpath=//[", "The string '//[' is not a valid XPath expression."},
  };
  for (const auto& [frame, not_found] : frames) {
    const std::string where = frame.value_or("page");
    client->documents()->set_frame(frame);
    for (const auto& [selector, reason] : invalid) {
      // Both entry points must report the script error as it is, and must not turn an invalid
      // selector into "not found".
      for (const std::string& error : {object(selector).error(), center(selector).error()}) {
        EXPECT_TRUE(error.starts_with("Evaluation error: ")) << where << " " << selector << ": " << error;
        EXPECT_NE(error.find(reason), std::string::npos) << where << " " << selector << ": " << error;
      }
    }
    // Both lookups now return a plain object with an id, which is not a DOM node. This has to come
    // after the invalid selectors, because the replaced functions stay in the document and no
    // longer throw. The final "true" gives the evaluation a result to check.
    const std::string fake = "document.querySelector = () => ({ id: 'fake' });"
                             "document.evaluate = () => ({ singleNodeValue: { id: 'fake' } }); true";
    // A failed evaluation in a frame becomes a null value here, which differs from true and fails
    // the check.
    EXPECT_EQ(frame ? eval_in(*frame, fake).value_or(Json()) : eval_page(fake), Json(true)) << where;
    for (const std::string selector : {"button", "xpath=//button"})
      EXPECT_EQ(object(selector).error(), not_found + selector) << where;
  }
  client->documents()->set_frame(std::nullopt);
}

TEST_F(ResolveBrowserTest, AReplacedNodeIsFoundAgainUnlessReferencesAreStrict) {
  // The snapshot has to come before the replacement, so that the reference captures the old node.
  ASSERT_TRUE(take_snapshot());
  const std::string second = ref_of("button", "Save", 1);
  const std::string target = "@" + second;
  // The page replaces both buttons with equal ones; the banner goes too.
  eval_page("document.getElementById('cookie-banner').remove();"
            "for (const id of ['save1', 'save2']) { const b = document.getElementById(id); b.outerHTML = b.outerHTML; }");
  // With the banner gone, the cover check no longer stops the click on save2, and the result
  // depends only on finding the node again.
  auto point = center(target);
  ASSERT_TRUE(point) << point.error();
  // The new node must be the second "Save". Role and name alone also fit save1, so finding just
  // the first match would fail here.
  EXPECT_EQ(hit(point), "save2");
  EXPECT_EQ(id_of(object(target)), "save2");

  client->documents()->set_strict_refs(true);
  // The same reference resolved a moment ago without strict mode. It still counts as detached, so
  // that earlier success did not replace the captured node with the new one.
  EXPECT_EQ(center(target).error(), "stale_ref: Captured node for " + target + " is detached");
  EXPECT_EQ(object(target).error(), "stale_ref: Captured node for " + target + " is detached");
  client->documents()->set_strict_refs(false);
}

TEST_F(ResolveBrowserTest, ScopedAndFrameSnapshotsSearchTheRightDocument) {
  // A scope around a frame keeps the frame's content.
  auto scoped = take_snapshot({{"selector", "#cross"}});
  ASSERT_TRUE(scoped) << scoped.error();
  // With the scope set to the frame element, its line moves to the top level and its content is
  // indented by two spaces, not four as in the full snapshot.
  EXPECT_TRUE(scoped->starts_with("- Iframe [ref=")) << *scoped;
  EXPECT_NE(scoped->find("\n  - button \"Remote\" [ref="), std::string::npos) << *scoped;
  EXPECT_EQ(scoped->find("Save"), std::string::npos) << *scoped;

  // In a selected frame the selector searches that frame's document.
  for (const auto& [frame, name] : {std::pair{same_frame, "Inner"}, std::pair{cross_frame, "Remote"}}) {
    // Snapshots take their frame from state->selected_frame, whereas the selector tests above
    // select one through the client's documents. Setting one is not shown to set the other.
    state->selected_frame = frame;
    auto text = take_snapshot({{"selector", "button"}});
    ASSERT_TRUE(text) << text.error();
    // The text before " [" is the role and name without the reference number, so the check does
    // not depend on numbering.
    EXPECT_EQ(text->substr(0, text->find(" [")), std::string("- button \"") + name + "\"") << *text;
    auto data = runtime::block_on(rt, actions::handle_snapshot(*state, Json::object()));
    ASSERT_TRUE(data) << data.error();
    EXPECT_TRUE((*data)["origin"].get<std::string>().ends_with(frame == same_frame ? "/same" : "/cross"));
    // The reference comes from the second snapshot of this round, the one without a selector, and
    // must carry the selected frame's id even though that frame is the root of the snapshot.
    EXPECT_EQ(state->ref_map.get(ref_of("button", name))->frame_id, frame);
  }
  state->selected_frame.reset();
  // With no frame selected, a selector searches the main document only and does not descend into
  // the same-process frame that holds #inner.
  EXPECT_EQ(take_snapshot({{"selector", "#inner"}}).error(), "Selector '#inner' did not match any element");
}

}  // namespace
}  // namespace corvane::element
