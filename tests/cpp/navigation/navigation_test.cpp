// The navigation commands without a DevTools browser: missing keys, the
// domain check that binds both backends, the WebDriver path and what a
// navigation resets before it is attempted.

#include <gtest/gtest.h>

#include "cli/src/native/actions/navigation/navigation.hpp"
#include "cli/src/native/webmcp/tool_values.hpp"
#include "cli/src/runtime/runtime.hpp"
#include "tests/cpp/actions/task_fixtures.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/idle_backend.hpp"

namespace corvane::actions {
namespace {

using boost::asio::awaitable;

// A WebDriver backend that records its calls and answers from its fields.
class FakeBackend : public corvane::testing::IdleBackend {
 public:
  // The call is noted before the outcome is decided, so a failing navigation still shows up in
  // `calls`.
  awaitable<Result<void>> navigate(std::string url) override {
    calls.push_back("navigate " + url);
    co_return step();
  }
  // An empty `url` makes this call fail, and the `failing` flag has no effect on it. A test can
  // therefore let a move succeed while the address after it stays unknown.
  awaitable<Result<std::string>> get_url() override {
    calls.emplace_back("url");
    if (!url) co_return fail("no url");
    co_return *url;
  }
  awaitable<Result<std::string>> get_title() override {
    calls.emplace_back("title");
    if (!title) co_return fail("no title");
    co_return *title;
  }
  awaitable<Result<void>> back() override { co_return record("back"); }
  awaitable<Result<void>> forward() override { co_return record("forward"); }
  awaitable<Result<void>> reload() override { co_return record("reload"); }
  awaitable<Result<void>> fill(std::string selector, std::string value) override {
    co_return record("fill " + selector + " " + value);
  }
  awaitable<Result<void>> click(std::string selector) override { co_return record("click " + selector); }

  // Shared by the calls that return no value: it notes the name first and then succeeds or fails
  // according to `failing`.
  Result<void> record(std::string name) {
    calls.push_back(std::move(name));
    return step();
  }
  Result<void> step() {
    if (failing) return fail("No active WebDriver session");
    return {};
  }

  std::vector<std::string> calls;
  // Differs from the addresses the tests navigate to, so it is visible whether an answer holds the
  // reported address or the requested one.
  std::optional<std::string> url = "https://site.test/now";
  std::optional<std::string> title = "Now";
  bool failing = false;
};

class NavigationTest : public ::testing::Test {
 protected:
  void SetUp() override { state = DaemonState::create(); }
  Result<Json> navigate(Json command) { return runtime::block_on(rt, handle_navigate(*state, command)); }
  // Gives the backend to the state and returns a reference to it. Moving the unique_ptr does not
  // move the object, so the reference holds for as long as the state keeps this backend.
  FakeBackend& use_webdriver() {
    auto backend = std::make_unique<FakeBackend>();
    auto& ref = *backend;
    state->webdriver_backend = std::move(backend);
    return ref;
  }

  // The order of these members matters: the directory exists before the variable names it, and the
  // variable is set before SetUp creates the state. Destruction runs backwards, so the state goes
  // while the runtime is still there.
  testing::ScratchDir dir;
  testing::ScopedEnv env{"CORVANE_SOCKET_DIR", dir.path().string()};
  runtime::Runtime rt{{.worker_threads = 1, .blocking_threads = 1}};
  std::unique_ptr<DaemonState> state;
};

TEST_F(NavigationTest, KeysAndBackendChoice) {
  // An absent key, a number and a null give the same error. No browser is running here, so the key
  // is evidently checked before the browser.
  for (const Json& command : {Json::object(), Json{{"url", 5}}, Json{{"url", nullptr}}}) {
    auto missing = navigate(command);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Missing 'url' parameter");
  }
  using Handler = awaitable<Result<Json>> (*)(DaemonState&);
  for (Handler handler : {&handle_back, &handle_forward, &handle_reload}) {
    auto none = runtime::block_on(rt, handler(*state));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "Browser not launched");
  }
  auto none = navigate({{"url", "https://a.test/"}});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "Browser not launched");
}

TEST_F(NavigationTest, DomainFilterBindsBothBackends) {
  // Switches the filter on with a.test as its one allowed domain.
  state->domain_filter->value.emplace("a.test");
  struct Case {
    const char* url;
    const char* error;
  };
  // A URL without a host cannot be matched and is refused. The bare "a.test" is refused as well,
  // although it spells the allowed domain, because it does not parse as a URL without a scheme.
  const std::vector<Case> cases = {{"data:text/html,x", "No hostname in URL: data:text/html,x"},
                                   {"https://b.test/x", "Domain 'b.test' is not in the allowed domains list"},
                                   {"a.test", "Invalid URL: a.test"}};
  // The first round has neither a browser nor a backend and still reports the domain error, so the
  // filter runs before that check. The second round repeats the cases with a WebDriver backend in
  // place.
  for (bool webdriver : {false, true}) {
    if (webdriver) use_webdriver();
    for (const auto& c : cases) {
      auto refused = navigate({{"url", c.url}});
      ASSERT_FALSE(refused) << c.url;
      EXPECT_EQ(refused.error(), c.error);
    }
  }
  // The second round installed a FakeBackend, which makes the cast valid. Its empty list shows
  // that refused addresses never reached it.
  EXPECT_TRUE(static_cast<FakeBackend&>(*state->webdriver_backend).calls.empty());
}

TEST_F(NavigationTest, WebDriverPath) {
  auto& backend = use_webdriver();
  ASSERT_TRUE(state->webmcp.insert(webmcp::InvocationRecord::pending("i1", "tool", "F", "null")));
  // No call "i9" was inserted, so this completion finds no record to update. Together with the
  // pending "i1" it gives the navigation two kinds of tool state to clear.
  state->webmcp.apply_response(Json{{"invocationId", "i9"}, {"status", "Completed"}});
  const auto before = state->ref_map.generation();
  state->ref_map.observe_document("S", std::nullopt, "S", "L");

  auto opened = navigate({{"url", "https://site.test/"}, {"waitUntil", "none"}, {"headers", {{"X-A", "1"}}}});
  ASSERT_TRUE(opened) << opened.error();
  // The address in the answer is the one the backend reports after loading, not the one requested.
  EXPECT_EQ(*opened, (Json{{"title", "Now"}, {"url", "https://site.test/now"}}));
  // Address and title are read after the navigation, as before it they would describe the old
  // page.
  EXPECT_EQ(backend.calls, (std::vector<std::string>{"navigate https://site.test/", "url", "title"}));
  EXPECT_GT(state->ref_map.generation(), before);
  EXPECT_TRUE(state->ref_map.documents().empty());
  EXPECT_TRUE(state->origin_headers->value.empty()) << "headers are not read on WebDriver";
  // The page that ran the tool is gone, so its pending call is closed as failed and not left
  // waiting for an answer.
  EXPECT_EQ(state->webmcp.invocations["i1"].status, "failed");
  EXPECT_EQ(state->webmcp.invocations["i1"].error, webmcp::context_changed_error());
  EXPECT_TRUE(state->webmcp.early_completions.empty());

  // A backend that cannot name its address or title does not undo the navigation. The answer falls
  // back to the requested address and an empty title.
  backend.url.reset();
  backend.title.reset();
  auto unreported = navigate({{"url", "https://site.test/b"}});
  ASSERT_TRUE(unreported);
  EXPECT_EQ(*unreported, (Json{{"title", ""}, {"url", "https://site.test/b"}}));

  using Handler = awaitable<Result<Json>> (*)(DaemonState&);
  const std::vector<std::pair<Handler, std::string>> moves = {
      {&handle_back, "back"}, {&handle_forward, "forward"}, {&handle_reload, "reload"}};
  for (const auto& [handler, name] : moves) {
    // Cleared so that the comparison below sees the calls of this move alone.
    backend.calls.clear();
    const auto was = state->ref_map.generation();
    auto moved = runtime::block_on(rt, handler(*state));
    ASSERT_TRUE(moved) << name;
    // The backend still reports no address, and a history move has no requested one to fall back
    // on, so the field is empty.
    EXPECT_EQ(*moved, (Json{{"url", ""}})) << name;
    EXPECT_EQ(backend.calls, (std::vector<std::string>{name, "url"}));
    EXPECT_GT(state->ref_map.generation(), was);
  }
  // With the move itself failing, the backend's error is passed on unchanged.
  backend.failing = true;
  auto failed = runtime::block_on(rt, handle_back(*state));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "No active WebDriver session");
}

TEST_F(NavigationTest, ANavigationResetsFrameStateBeforeItIsAttempted) {
  // Fills the frame state that belongs to the current page: a selected frame, its session in both
  // collections, and an element ref.
  state->selected_frame = "F";
  state->iframe_sessions = {{"F", "SF"}};
  state->active_iframe_sessions = {"SF"};
  state->ref_map.add_with_frame("e1", 1, "button", "", std::nullopt, std::nullopt);
  state->ref_map.observe_document("S", std::nullopt, "S", "L");
  // Read after the setup above, so any increase comes from the navigation.
  const auto before = state->ref_map.generation();
  // Calls the shared navigation step directly. It fails for want of a browser, and the checks
  // below show that the reset had already happened by then.
  auto attempted = runtime::block_on(rt, navigate_active_page(*state, "https://a.test/", browser::WaitUntil::Load));
  ASSERT_FALSE(attempted);
  EXPECT_EQ(attempted.error(), "Browser not launched");
  EXPECT_FALSE(state->selected_frame);
  EXPECT_TRUE(state->iframe_sessions.empty());
  EXPECT_TRUE(state->active_iframe_sessions.empty());
  EXPECT_FALSE(state->ref_map.get("e1"));
  EXPECT_GT(state->ref_map.generation(), before);
  EXPECT_EQ(state->ref_map.documents().size(), 1u) << "without a page session only the active refs expire";
}

// A history move over the protocol whose page goes before its evaluation
// answers: the move was made, and the address after it is the answer.
class HistoryPeerTest : public task_tests::PeerStateTest {
 protected:
  void SetUp() override {
    // The base has to run first, since the next line adds a page to the state's browser.
    PeerStateTest::SetUp();
    state->browser->add_page({"A", "S1", "https://a.test/now", "", "page", std::nullopt, 1});
  }
};

TEST_F(HistoryPeerTest, AMoveWhoseDocumentWentBeforeItsAnswerIsMade) {
  using corvane::testing::FakeCdpPeer;
  // Two refusals of the same command with opposite meanings: the first says the page navigated
  // away, so the move took effect, while the second is a plain error.
  for (const char* refusal : {"Inspected target navigated or closed", "Cannot find context with specified id"}) {
    SCOPED_TRACE(refusal);
    // Installed anew in each round, and it answers by the expression being evaluated. The move is
    // refused, the question for the address is answered, and other commands get an empty reply so
    // that they do not stall.
    peer.on_command([&](const json::Json& command, const std::string&) -> std::vector<std::string> {
      const auto id = command.value("id", 0ull);
      // Commands without params leave the expression empty and so fall through to the plain reply.
      const std::string expression = command.contains("params") ? command["params"].value("expression", "") : "";
      if (expression == "history.back()") return {FakeCdpPeer::error_reply(id, refusal)};
      if (expression == "location.href")
        return {FakeCdpPeer::reply(id, {{"result", {{"type", "string"}, {"value", "https://a.test/before"}}}})};
      return {FakeCdpPeer::reply(id)};
    });
    auto moved = runtime::block_on(rt, handle_back(*state));
    if (std::string_view(refusal).starts_with("Inspected")) {
      ASSERT_TRUE(moved) << moved.error();
      // The address has to be asked for separately after the refusal, because the refused
      // evaluation returned no value.
      EXPECT_EQ((*moved)["url"], "https://a.test/before");
    } else {
      ASSERT_FALSE(moved);
      // An error that does not prove the move is passed on, with the protocol method named in
      // front.
      EXPECT_EQ(moved.error(), std::string("CDP error (Runtime.evaluate): ") + refusal);
    }
  }
}

}  // namespace
}  // namespace corvane::actions
