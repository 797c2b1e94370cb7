// The page, frame, dialog, wait and script commands without a DevTools
// browser: which run on the WebDriver backend, which answer without any
// browser, and which fail with "Browser not launched".

#include <gtest/gtest.h>

#include "cli/src/native/actions/page/content.hpp"
#include "cli/src/native/actions/page/dialog.hpp"
#include "cli/src/native/actions/page/frames.hpp"
#include "cli/src/native/actions/scripts/scripts.hpp"
#include "cli/src/native/actions/waits/waits.hpp"
#include "cli/src/runtime/runtime.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/idle_backend.hpp"

namespace corvane::actions {
namespace {

using boost::asio::awaitable;

// A WebDriver backend that answers from its fields; `failing` fails reads.
class ReadingBackend : public corvane::testing::IdleBackend {
 public:
  // The three reads go through read(), so a single flag makes them fail alike.
  awaitable<Result<std::string>> get_url() override { co_return read(url); }
  awaitable<Result<std::string>> get_title() override { co_return read("Driver title"); }
  awaitable<Result<std::string>> get_content() override { co_return read("<html>driver</html>"); }
  // Records the script and answers with its length, so a test can tell this answer from a real
  // evaluation. It ignores `failing`.
  awaitable<Result<json::Json>> evaluate(std::string script) override {
    scripts.push_back(script);
    co_return json::Json(script.size());
  }

  // The flag is looked at on each call, so a test can turn failures on halfway through.
  Result<std::string> read(std::string text) const {
    if (failing) return fail("No active WebDriver session");
    return text;
  }

  // Also expected as the "origin" in the content and evaluate answers, not just as the answer to
  // "url".
  std::string url = "https://driver.test/";
  std::vector<std::string> scripts;
  bool failing = false;
};

// Each test gets a new state with neither a browser nor a WebDriver backend; a test that wants the
// backend calls use_webdriver().
class BackendChoiceTest : public ::testing::Test {
 protected:
  void SetUp() override { state = DaemonState::create(); }
  // Runs a handler to its end on the calling thread's behalf. The awaitable is moved because it
  // can be consumed only once.
  Result<Json> run(awaitable<Result<Json>> handler) { return runtime::block_on(rt, std::move(handler)); }
  // The reference is taken before the state becomes the owner, so the test can still read the
  // recorded scripts and flip `failing`. It is valid only while the state keeps this backend.
  ReadingBackend& use_webdriver() {
    auto backend = std::make_unique<ReadingBackend>();
    auto& ref = *backend;
    state->webdriver_backend = std::move(backend);
    return ref;
  }
  // The handler of each action, given the command.
  Result<Json> dispatch(std::string_view action, const Json& command) {
    // The url, title and content handlers take no command, so whatever a test passes with these
    // actions is ignored.
    if (action == "url") return run(handle_url(*state));
    if (action == "title") return run(handle_title(*state));
    if (action == "content") return run(handle_content(*state));
    if (action == "setcontent") return run(handle_setcontent(*state, command));
    if (action == "pushstate") return run(handle_pushstate(*state, command));
    if (action == "frame") return run(handle_frame(*state, command));
    if (action == "dialog") return run(handle_dialog(*state, command));
    if (action == "wait") return run(handle_wait(*state, command));
    if (action == "waitforurl") return run(handle_waitforurl(*state, command));
    if (action == "waitforloadstate") return run(handle_waitforloadstate(*state, command));
    if (action == "waitforfunction") return run(handle_waitforfunction(*state, command));
    if (action == "evaluate") return run(handle_evaluate(*state, command));
    if (action == "evalhandle") return run(handle_evalhandle(*state, command));
    if (action == "addscript") return run(handle_addscript(*state, command));
    if (action == "addstyle") return run(handle_addstyle(*state, command));
    if (action == "addinitscript") return run(handle_addinitscript(*state, command));
    if (action == "removeinitscript") return run(handle_removeinitscript(*state, command));
    if (action == "expose") return run(handle_expose(*state, command));
    // A misspelt action is reported as a test failure of its own, so it can't pass for an error
    // from a handler.
    ADD_FAILURE() << "no handler for " << action;
    return fail("no handler");
  }

  // `env` is built from the path of `dir`, so the two must stay in this order.
  testing::ScratchDir dir;
  testing::ScopedEnv env{"CORVANE_SOCKET_DIR", dir.path().string()};
  runtime::Runtime rt{{.worker_threads = 1, .blocking_threads = 1}};
  std::unique_ptr<DaemonState> state;
};

// Nearly every command here carries the keys it needs, which leaves the browser as the only thing
// missing. Two rows break that on purpose, to show that a bad "accept" and a missing "identifier"
// are reported before the browser is looked for.
TEST_F(BackendChoiceTest, WithoutBrowser) {
  struct Case {
    const char* action;
    Json command;
    const char* error;
  };
  // A bare {} gives a null Json, not an empty object, so the handlers also have to cope with a
  // command that has no keys to look up.
  const std::vector<Case> cases = {
      {"url", {}, "Browser not launched"},
      {"content", {}, "Browser not launched"},
      {"setcontent", {{"html", "x"}}, "Browser not launched"},
      {"pushstate", {{"url", "/x"}}, "Browser not launched"},
      {"frame", {{"list", true}}, "Browser not launched"},
      {"dialog", {{"response", "accept"}}, "Browser not launched"},
      {"dialog", {{"accept", "yes"}}, "Invalid 'accept' parameter: expected true or false, got string \"yes\""},
      {"wait", {{"text", "t"}}, "Browser not launched"},
      {"waitforurl", {{"url", "*"}}, "Browser not launched"},
      {"waitforloadstate", {}, "Browser not launched"},
      {"waitforfunction", {{"expression", "1"}}, "Browser not launched"},
      {"evaluate", {{"script", "1"}}, "Browser not launched"},
      {"evalhandle", {{"script", "1"}}, "Browser not launched"},
      {"addscript", {{"content", "1"}}, "Browser not launched"},
      {"addstyle", {{"css", "a{}"}}, "Browser not launched"},
      {"addinitscript", {{"script", "1"}}, "Browser not launched"},
      {"removeinitscript", {}, "Missing 'identifier' parameter"},  // its key is checked first
      {"removeinitscript", {{"identifier", "init-script-1"}}, "Browser not launched"},
      {"expose", {{"name", "f"}}, "Browser not launched"},
  };
  // The assertion ends the test on an unexpected success, before error() is read from a result
  // that holds none.
  for (const auto& c : cases) {
    auto failed = dispatch(c.action, c.command);
    ASSERT_FALSE(failed) << c.action;
    EXPECT_EQ(failed.error(), c.error) << c.action;
  }
  // These need no browser at all.
  EXPECT_EQ(*dispatch("dialog", {{"response", "status"}}), (Json{{"hasDialog", false}}));
  // The same status request now describes the record. Its type, message and default prompt appear
  // in the answer; its URL and session do not.
  state->pending_dialog = PendingDialog{"prompt", "Name?", "https://a.test/", "anon", "S1"};
  EXPECT_EQ(*dispatch("dialog", {{"response", "status"}}),
            (Json{{"defaultPrompt", "anon"}, {"hasDialog", true}, {"message", "Name?"}, {"type", "prompt"}}));
  EXPECT_TRUE(state->pending_dialog) << "status leaves the record";
  // Going back to the main frame only has to clear the selection, so it succeeds with no browser.
  state->selected_frame = "F1";
  EXPECT_EQ(*run(handle_mainframe(*state)), (Json{{"frame", "main"}}));
  EXPECT_FALSE(state->selected_frame);
}

// Covers both sides of the choice: the commands the backend serves, then those that still need a
// DevTools browser although a backend is set.
TEST_F(BackendChoiceTest, WebDriverPath) {
  auto& backend = use_webdriver();
  EXPECT_EQ(*dispatch("url", {}), (Json{{"url", "https://driver.test/"}}));
  EXPECT_EQ(*dispatch("title", {}), (Json{{"title", "Driver title"}}));
  EXPECT_EQ(*dispatch("content", {}), (Json{{"html", "<html>driver</html>"}, {"origin", "https://driver.test/"}}));
  // The script "1 + 1" is 5 characters long, so the result is 5 and not 2. That shows the answer
  // came from the backend's evaluate.
  EXPECT_EQ(*dispatch("evaluate", {{"script", "1 + 1"}}), (Json{{"origin", "https://driver.test/"}, {"result", 5}}));
  EXPECT_EQ(backend.scripts, std::vector<std::string>{"1 + 1"});
  // A script that is not text is treated as if it were missing, not converted.
  EXPECT_EQ(dispatch("evaluate", {{"script", 1}}).error(), "Missing 'script' parameter");
  // One command carries the keys of all five actions, so none of them can fail over a missing key
  // and the browser error is the only one expected.
  for (const char* action : {"setcontent", "pushstate", "evalhandle", "addstyle", "wait"})
    EXPECT_EQ(dispatch(action, {{"html", "x"}, {"url", "x"}, {"script", "x"}, {"css", "x"}, {"text", "x"}}).error(),
              "Browser not launched")
        << action;
  // From here the reads fail, and the backend's own message must come through unchanged, not be
  // replaced by "Browser not launched".
  backend.failing = true;
  EXPECT_EQ(dispatch("url", {}).error(), "No active WebDriver session");
  EXPECT_EQ(dispatch("content", {}).error(), "No active WebDriver session");
}

}  // namespace
}  // namespace corvane::actions
