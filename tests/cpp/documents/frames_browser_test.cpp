// Frame documents against a real Chromium: the context table in same-process
// and out-of-process frames, frame sessions, evaluation and geometry in a
// nested cross-site frame, and the per-origin headers of navigate.

#include <string>

#include <gtest/gtest.h>

#include "adapter/documents/evaluation.hpp"
#include "adapter/documents/geometry.hpp"
#include "cli/src/native/actions/navigation/navigation.hpp"
#include "cli/src/native/actions/state.hpp"
#include "cli/src/runtime/runtime.hpp"
#include "tests/support/browser_state.hpp"
#include "tests/support/fixture_server.hpp"

namespace corvane::actions {
namespace {

using testing::FixtureRequest;
using testing::FixtureResponse;
namespace evaluation = documents::evaluation;

// Serves a page with nested cross-site frames, attaches a browser to it, and wraps the
// asynchronous frame calls so that tests can use them as plain functions.
class FramesBrowserTest : public testing::BrowserStateTest {
 protected:
  void SetUp() override {
    const std::string port = std::to_string(server.port());
    // Absolute position and no border, with the body margins at 0 below, make the rectangles
    // exact: a frame's content starts at its left and top values.
    auto frame = [](std::string id, std::string src, int left, int top, int width, int height) {
      return "<iframe id=" + id + " src='" + src + "' style='position:absolute;border:0;left:" +
             std::to_string(left) + "px;top:" + std::to_string(top) + "px;width:" + std::to_string(width) +
             "px;height:" + std::to_string(height) + "px'></iframe>";
    };
    // a.test holds a same-site frame and b.test, which holds c.test: two
    // out-of-process frames, one nested in the other.
    const std::string outer = "<title>outer</title><body style='margin:0'>" + frame("same", "/same", 0, 0, 100, 50) +
                              frame("mid", "http://b.test:" + port + "/mid", 30, 70, 400, 300) + "</body>";
    const std::string mid = "<body style='margin:0'>" + frame("inner", "http://c.test:" + port + "/inner", 5, 7, 200, 100) +
                            "</body>";
    // The page text is captured by value because the handler runs after SetUp has returned.
    server.route("/outer", [outer](const FixtureRequest&) { return FixtureResponse::html(outer); });
    server.route("/mid", [mid](const FixtureRequest&) { return FixtureResponse::html(mid); });
    for (const char* path : {"/same", "/inner", "/plain"})
      server.route(path, [path](const FixtureRequest&) {
        // path + 1 skips the leading slash, so "/inner" is served with the body text "inner",
        // which the evaluation check expects.
        return FixtureResponse::html(std::string("<body>") + (path + 1) + "</body>");
      });
    outer_url = "http://a.test:" + port + "/outer";

    // The flag puts frames of other sites into processes of their own, which gives them separate
    // sessions. The wrapper ends SetUp if attaching fails, before the state is used below.
    ASSERT_NO_FATAL_FAILURE(attach(
        {.chromium = {.extra_args = {"--site-per-process"}}, .ensure_page = true, .fetch_handler = true}));
    // The top page's session, which the helpers pass as the starting point for frames that have
    // none of their own.
    page = state->browser->active_session_id().value();
  }

  // Takes a frame id, not a session: the session is worked out from the page's session and the map
  // of frame sessions.
  Result<Json> eval(std::string frame_id, std::string expression) {
    return runtime::block_on(rt, evaluation::evaluate(*state->browser->client, page, state->iframe_sessions,
                                                      std::move(frame_id), std::move(expression)));
  }
  Result<std::string> session_for(std::string frame_id) {
    return runtime::block_on(
        rt, evaluation::session_for_frame(*state->browser->client, page, state->iframe_sessions, std::move(frame_id)));
  }
  // Reads the context table without sending a command, so it reflects the events applied so far;
  // the tests drain events before relying on a change.
  std::optional<documents::DocumentContext> context(const std::string& session, const std::string& frame) {
    return state->browser->client->documents()->context(session, frame);
  }
  // The frame ids of the page's tree: the top frame, then the children by owner id order.
  std::vector<std::string> page_frames() {
    auto tree = runtime::block_on(rt, state->browser->client->send_command_no_params("Page.getFrameTree", page));
    std::vector<std::string> ids;
    // A failed command gives an empty list, which the size check in the test turns into a failure.
    if (!tree) return ids;
    ids.push_back((*tree)["frameTree"]["frame"]["id"].get<std::string>());
    for (const auto& child : (*tree)["frameTree"].value("childFrames", Json::array()))
      ids.push_back(child["frame"]["id"].get<std::string>());
    return ids;
  }

  std::string outer_url;
  std::string page;
};

TEST_F(FramesBrowserTest, ContextsSessionsAndGeometryOfNestedCrossSiteFrames) {
  // Loads the nested page, then follows its frames through lookup, evaluation, geometry,
  // navigation and removal. The order matters, because the later parts replace and remove the
  // frames that the earlier ones measure.
  auto navigated = runtime::block_on(rt, navigate_active_page(*state, outer_url, browser::WaitUntil::Load));
  ASSERT_TRUE(navigated) << navigated.error();
  EXPECT_EQ((*navigated)["title"], "outer");
  // Waits for both maps to reach two entries, one for mid and one for inner; the lookups below
  // would fail with a session still missing.
  ASSERT_TRUE(drain_until([&] { return state->iframe_sessions.size() == 2 && state->active_iframe_sessions.size() == 2; }))
      << state->iframe_sessions.size() << " iframe sessions";

  // The page's own tree lists the frames of its process only.
  auto frames = page_frames();
  // The top frame and "same". A third entry would mean that mid shares the page's process and the
  // out-of-process checks prove nothing.
  ASSERT_EQ(frames.size(), 2u);
  const std::string top = frames[0], same = frames[1];
  std::string mid, inner;
  // The map does not tell which frame is which, so each is asked for its host: b.test is mid, and
  // anything else is taken as inner. The two checks below catch a frame that was not told apart.
  for (const auto& [frame, session] : state->iframe_sessions)
    (eval(frame, "location.hostname") == Json("b.test") ? mid : inner) = frame;
  ASSERT_FALSE(mid.empty());
  ASSERT_FALSE(inner.empty());
  const std::string mid_session = state->iframe_sessions.at(mid);
  const std::string inner_session = state->iframe_sessions.at(inner);

  // Same-process documents live in the page's session, the others in their own.
  EXPECT_TRUE(context(page, top));
  EXPECT_TRUE(context(page, same));
  EXPECT_EQ(session_for(same), page);
  EXPECT_EQ(session_for(mid), mid_session);
  EXPECT_EQ(session_for(inner), inner_session);
  EXPECT_TRUE(context(inner_session, inner));
  // An id that is in no tree must be an error; falling back to the page's session would run code
  // in the wrong document.
  auto unknown = session_for("NO-SUCH-FRAME");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "Frame execution context detached: NO-SUCH-FRAME");

  EXPECT_EQ(eval(inner, "document.body.textContent"), Json("inner"));
  EXPECT_EQ(eval(same, "location.pathname"), Json("/same"));
  // JavaScript's undefined has no JSON form and comes back as null, not as an error.
  EXPECT_EQ(eval(inner, "undefined"), Json(nullptr));
  auto thrown = eval(inner, "(() => { throw 'x'; })()");
  ASSERT_FALSE(thrown);
  // Compares just the start, since the rest of the message comes from the browser.
  EXPECT_TRUE(thrown.error().starts_with("Evaluation error: Uncaught")) << thrown.error();
  // Passes a function that receives the document. With no frame id it runs in the top document,
  // whose title is "outer".
  auto title = runtime::block_on(rt, evaluation::evaluate_body(*state->browser, page, state->iframe_sessions,
                                                               "(doc) => doc.title", std::nullopt));
  EXPECT_EQ(title, Json("outer"));

  using documents::geometry::Rect;
  auto rect_of = [&](std::string frame) {
    return runtime::block_on(rt, documents::geometry::frame_rect(*state->browser->client, page, state->iframe_sessions,
                                                                 std::move(frame)));
  };
  auto nested = rect_of(inner);
  ASSERT_TRUE(nested) << nested.error();
  // Offsets add up across both processes: 30 + 5 = 35 and 70 + 7 = 77. The size is inner's own,
  // 200 by 100.
  EXPECT_EQ(*nested, (Rect{35, 77, 200, 100}));
  EXPECT_EQ(rect_of(same), (Rect{0, 0, 100, 50}));
  auto whole = rect_of(top);
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(whole->x, 0);
  // The window size is not fixed here, so the width is only bounded from below.
  EXPECT_GT(whole->width, 400);

  // Navigating a frame replaces its context, in either kind of frame.
  const auto same_before = context(page, same).value();
  ASSERT_TRUE(eval(top, "document.getElementById('same').src = '/plain'; 1"));
  // An entry alone proves nothing, as the old one may still be there. The wait ends when the id is
  // a different one in the same session.
  ASSERT_TRUE(drain_until([&] { auto now = context(page, same); return now && now->id != same_before.id; }));
  const auto inner_before = context(inner_session, inner).value();
  // An address of the inner frame's own site keeps it out of process.
  const std::string again = "http://c.test:" + std::to_string(server.port()) + "/inner?again";
  // Run in mid, the parent of inner, because the iframe element lives in mid's document and the
  // top page cannot reach it.
  ASSERT_TRUE(eval(mid, "document.getElementById('inner').src = '" + again + "'; 1"));
  ASSERT_TRUE(drain_until([&] {
    auto now = context(inner_session, inner);
    return now && now->id != inner_before.id;
  }));
  EXPECT_EQ(eval(inner, "location.search"), Json("?again"));

  // Removing frames destroys their contexts; a detached session loses its own.
  ASSERT_TRUE(eval(top, "document.getElementById('same').remove(); 1"));
  ASSERT_TRUE(drain_until([&] { return !context(page, same); }));
  ASSERT_TRUE(eval(top, "document.getElementById('mid').remove(); 1"));
  // Removing mid also takes away inner, which is nested in it, so both sessions must leave the
  // map.
  ASSERT_TRUE(drain_until([&] { return state->iframe_sessions.empty(); }));
  EXPECT_FALSE(context(mid_session, mid));
  EXPECT_FALSE(context(inner_session, inner));
  // Removing child frames must not clear the page's own context.
  EXPECT_TRUE(context(page, top));
}

// Headers are stored under the origin of the address. The first navigation goes to a data:
// address, whose origin is opaque and so gives no key; the second goes to the fixture server and
// must store and send them.
TEST_F(FramesBrowserTest, NavigateFilesHeadersPerOriginButNeverUnderAnOpaqueOrigin) {
  auto navigate = [&](Json command) { return runtime::block_on(rt, handle_navigate(*state, command)); };
  auto first = navigate({{"url", "data:text/html,<title>d</title>"}, {"headers", {{"X-Extra", "1"}}}});
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ((*first)["title"], "d");
  // The navigation itself succeeds; it is just the header map that stays empty.
  EXPECT_TRUE(state->origin_headers->value.empty());

  const std::string plain = server.url("/plain");
  // The value 3 is a number, not a string. X-Number is therefore missing both from the stored map
  // and from the request.
  auto second = navigate({{"url", plain}, {"headers", {{"X-Extra", "two"}, {"X-Number", 3}}}});
  ASSERT_TRUE(second) << second.error();
  // The whole reply is compared, so an extra member would fail too. The title is empty because the
  // /plain page has none.
  EXPECT_EQ(*second, (Json{{"targetId", state->browser->active_target_id().value()}, {"title", ""}, {"url", plain}}));
  // The key is scheme, host and port without the path, so the headers belong to the origin and not
  // just to /plain.
  EXPECT_EQ(state->origin_headers->value,
            (std::map<std::string, std::map<std::string, std::string>>{
                {"http://127.0.0.1:" + std::to_string(server.port()), {{"X-Extra", "two"}}}}));
  std::optional<testing::FixtureRequest> served;
  // Keeps the last matching request if the path was fetched more than once.
  for (const auto& request : server.requests())
    if (request.path == "/plain") served = request;
  ASSERT_TRUE(served);
  EXPECT_EQ(served->header("X-Extra"), "two");
  // A header that was not sent reads as an empty string.
  EXPECT_EQ(served->header("X-Number"), "");
}

}  // namespace
}  // namespace corvane::actions
