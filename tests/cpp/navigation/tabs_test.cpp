// The tab commands without Chromium: the blank-first decision, the page size
// read back for the stream, what fails before anything changes, and tab
// switching to a page whose renderer does not answer, with a scripted peer
// playing the browser.

#include <atomic>

#include <gtest/gtest.h>

#include "cli/src/native/actions/navigation/tabs.hpp"
#include "cli/src/runtime/runtime.hpp"
#include "tests/cpp/browser/fake_browser.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/stream_feed.hpp"

namespace corvane::actions {
namespace {

using namespace std::chrono_literals;
using browser::test::FakeBrowser;
using testing::FakeCdpPeer;

// The decision has three outcomes: go straight to the URL, open blank first, or refuse. Blank
// first needs a URL to hold back plus something to install before it loads, either credentials or
// a domain restriction; without a URL, credentials alone change nothing.
TEST(TabNew, WhenAPageOpensBlankFirst) {
  // The cases keep pointers to these three filters, so the filters are declared before the table
  // and outlive it.
  const std::optional<network::DomainFilter> none;
  const std::optional<network::DomainFilter> allowed{std::in_place, "a.test"};
  const std::optional<network::DomainFilter> empty_list{std::in_place, ""};
  struct Case {
    const std::optional<network::DomainFilter>* filter;
    bool credentials;
    std::optional<std::string> url;
    // The expected value is a whole Result, so a refusal is compared together with its exact text
    // in the same table as the yes and no answers.
    Result<bool> expected;
  };
  const Case cases[] = {
      {&none, true, std::nullopt, false},
      {&allowed, true, std::nullopt, false},
      {&none, false, "https://b.test/", false},
      {&none, true, "https://b.test/", true},
      {&allowed, false, "https://a.test/x", true},
      {&allowed, false, "about:blank", true},
      {&allowed, false, "https://b.test/", fail("Domain 'b.test' is not in the allowed domains list")},
      {&allowed, false, "b.test", fail("Invalid URL: b.test")},
      {&empty_list, false, "https://b.test/", false},
      {&empty_list, true, "https://b.test/", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(should_defer_url_until_network_controls(*c.filter, c.credentials, c.url), c.expected)
        << c.url.value_or("(none)") << " credentials " << c.credentials;
}

// A size is accepted only as JSON text holding an array of exactly two positive whole numbers that
// fit 32 bits. Anything else gives no size at all, never a clamped or partial one.
TEST(TabSwitch, PageSizeForTheStream) {
  using Size = std::optional<std::pair<std::uint32_t, std::uint32_t>>;
  struct Case {
    // A string literal here becomes a JSON string, not parsed JSON. That is why "[800,600]" is
    // accepted, while the last case, a real JSON array with the same numbers, is refused.
    Json value;
    Size size;
  };
  // 4294967295 is the largest 32-bit value and passes. 4294967296 is one more and must be refused,
  // since narrowing it would wrap to a width of 0.
  const Case cases[] = {
      {"[800,600]", std::pair<std::uint32_t, std::uint32_t>{800, 600}},
      {"[4294967295,1]", std::pair<std::uint32_t, std::uint32_t>{4294967295u, 1}},
      {"[0,600]", std::nullopt},          {"[800]", std::nullopt},
      {"[800,600,1]", std::nullopt},      {"[800.5,600]", std::nullopt},
      {"[-800,600]", std::nullopt},       {"[4294967296,600]", std::nullopt},
      {"{\"w\":800}", std::nullopt},      {"not json", std::nullopt},
      {Json::array({800, 600}), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_page_size(c.value), c.size) << c.value.dump();
}

class TabCommandsTest : public ::testing::Test {
 protected:
  // SetUp runs after the members are built, so CORVANE_SOCKET_DIR already points at the scratch
  // directory when the state is created.
  void SetUp() override { state = DaemonState::create(); }

  // Blocks the test thread until the coroutine has finished on the fixture's runtime, so the tests
  // can call the handlers like plain functions.
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return runtime::block_on(rt, std::move(task));
  }

  // The declaration order matters: `env` reads the path of `dir`, so `dir` comes first.
  // Destruction runs backwards, so the state goes before the runtime, and the directory goes last.
  testing::ScratchDir dir;
  testing::ScopedEnv env{"CORVANE_SOCKET_DIR", dir.path().string()};
  runtime::Runtime rt{{.worker_threads = 2, .blocking_threads = 1}};
  std::unique_ptr<DaemonState> state;
};

// Pins the order of the checks: the domain filter first, then the reset of the frame and the refs,
// then the need for a browser.
TEST_F(TabCommandsTest, WhatFailsBeforeAnythingChanges) {
  state->selected_frame = "F1";
  // The generation tells whether the refs were reset: an equal number means they were left alone,
  // a greater one means they were dropped.
  const auto generation = state->ref_map.generation();
  state->domain_filter->value.emplace("a.test");
  auto refused = run(handle_tab_new(*state, {{"url", "https://b.test/"}}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Domain 'b.test' is not in the allowed domains list");
  EXPECT_EQ(state->selected_frame, "F1") << "a refused URL changes nothing";
  EXPECT_EQ(state->ref_map.generation(), generation);

  // This URL passes the filter, so the call gets one step further and fails on the missing browser
  // instead.
  auto no_browser = run(handle_tab_new(*state, {{"url", "https://a.test/"}}));
  ASSERT_FALSE(no_browser);
  EXPECT_EQ(no_browser.error(), "Browser not launched");
  EXPECT_FALSE(state->selected_frame) << "the tab-change reset comes before the browser check";
  EXPECT_GT(state->ref_map.generation(), generation);

  struct Case {
    Json command;
    const char* error;
  };
  // The tab id is read before a browser is needed. The number 2 counts as missing because it is
  // not text, the text "2" is refused as a position, and only the well-formed "t2" gets as far as
  // the browser check.
  const Case switches[] = {
      {Json::object(), "Missing 'tabId' parameter (expected `t<N>` or a label)"},
      {{{"tabId", 2}}, "Missing 'tabId' parameter (expected `t<N>` or a label)"},
      {{{"tabId", "2"}},
       "Expected a tab id like `t2` or a label; positional integers are not accepted (run `corvane tab` to list "
       "stable tab ids)"},
      {{{"tabId", "t0"}}, "Tab id `t0` is invalid; tab ids start at t1"},
      {{{"tabId", "t2"}}, "Browser not launched"},
  };
  for (const auto& c : switches) {
    auto answer = run(handle_tab_switch(c.command, *state));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.error) << c.command.dump();
  }
  // The close is given "x!", yet the answer is still about the browser: unlike the switch, it
  // looks for the browser before it judges the tab id.
  for (auto answer : {run(handle_tab_list(*state)), run(handle_tab_close(*state, {{"tabId", "x!"}})),
                      run(handle_bringtofront(*state)), run(handle_window_new(*state, Json::object()))}) {
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "Browser not launched");
  }
}

TEST_F(TabCommandsTest, SwitchingToATabWhoseRendererDoesNotAnswer) {
  // Revives: the page answers once its target is activated. ActivationFails: the browser rejects
  // the activation. Dialog: a recorded dialog accounts for the silence, so no activation is
  // attempted.
  enum class Frozen { Revives, ActivationFails, Dialog };
  struct Case {
    Frozen frozen;
    const char* error;  // empty: the switch succeeds
  };
  const Case cases[] = {
      {Frozen::Revives, ""},
      {Frozen::ActivationFails,
       "Cannot switch to tab t2: tab is not responding and Target.activateTarget failed: CDP error "
       "(Target.activateTarget): renderer frozen"},
      {Frozen::Dialog, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.frozen));
    FakeBrowser peer({"T1", "T2"});
    // Set when the activation is accepted; from then on the page rule answers evaluations.
    std::atomic<bool> activated{false};
    // The activation goes to the browser, not to the page's session.
    auto activation = [&](const Json& command) -> std::optional<std::vector<std::string>> {
      if (command.value("method", "") != "Target.activateTarget") return std::nullopt;
      if (c.frozen == Frozen::ActivationFails)
        return std::vector<std::string>{FakeCdpPeer::error_reply(command["id"], "renderer frozen")};
      activated = true;
      return std::nullopt;
    };
    // The activation is tried first because it carries no page session, so the session test below
    // would pass it over.
    auto page_rule = [&](const Json& command) -> std::optional<std::vector<std::string>> {
      if (auto answered = activation(command)) return answered;
      const std::string method = command.value("method", "");
      if (command.value("sessionId", "") != "S-T2") return std::nullopt;
      // An empty list is not the same as an empty optional: it claims the command and sends
      // nothing back, which is how the renderer stays silent.
      if (method == "Runtime.evaluate" && !activated) return std::vector<std::string>{};
      if (method == "Runtime.evaluate") {
        // The answer depends on the expression asked for. The size goes back as the text
        // "[800,600]", the form parse_page_size accepts, and any expression not named here gets 1.
        const std::string expression = command["params"].value("expression", "");
        Json value = expression == "location.href"           ? Json("https://t2.test/fresh")
                     : expression == "document.title"        ? Json("Fresh")
                     : expression.starts_with("JSON.stringify") ? Json("[800,600]")
                                                                : Json(1);
        return std::vector<std::string>{
            FakeCdpPeer::reply(command["id"], {{"result", {{"type", "string"}, {"value", value}}}})};
      }
      return std::nullopt;
    };
    peer.on_command(page_rule);
    auto connected = run(browser::BrowserManager::connect_cdp(rt, peer.peer.ws_url()));
    ASSERT_TRUE(connected) << connected.error();
    ASSERT_EQ(connected->pages.size(), 2u);
    // Starts on the first tab, so that switching to t2 is a real change and a failed switch has a
    // previous tab to keep.
    connected->active_index = 0;
    state->browser.emplace(std::move(*connected));
    // The dialog is recorded under S-T2, the session of the tab being switched to.
    if (c.frozen == Frozen::Dialog)
      state->pending_dialog = PendingDialog{"prompt", "name?", "https://t2.test/", std::nullopt, "S-T2"};
    testing::StreamFeed stream;  // keeps the size the switch hands the dashboard
    state->stream_server = stream.server;
    state->selected_frame = "F1";
    const auto generation = state->ref_map.generation();
    // Marks where the switch begins in the peer's log, so the commands sent while connecting are
    // not counted below.
    const auto before = peer.sent().size();

    auto switched = run(handle_tab_switch({{"tabId", "t2"}}, *state));
    auto& manager = *state->browser;
    std::vector<std::string> methods;
    const auto sent = peer.sent();
    // Keeps the commands for the second page and those without a session, which go to the browser
    // itself. Traffic for the first page would blur the counts.
    for (std::size_t i = before; i < sent.size(); ++i)
      if (sent[i].session == "S-T2" || sent[i].session.empty()) methods.push_back(sent[i].method);

    if (*c.error) {
      ASSERT_FALSE(switched);
      EXPECT_EQ(switched.error(), c.error);
      EXPECT_EQ(manager.active_index, 0u) << "the previous tab stays active";
      EXPECT_EQ(state->selected_frame, "F1");
      EXPECT_EQ(state->ref_map.generation(), generation);
    } else {
      ASSERT_TRUE(switched) << switched.error();
      EXPECT_EQ(manager.active_index, 1u);
      EXPECT_EQ(manager.bound_target_id, "T2");
      EXPECT_FALSE(state->selected_frame);
      EXPECT_GT(state->ref_map.generation(), generation);
      EXPECT_EQ((*switched)["tabId"], "t2");
      if (c.frozen == Frozen::Revives) {
        EXPECT_EQ((*switched)["revived"], true);
        EXPECT_FALSE(switched->contains("dialogBlocked"));
        EXPECT_EQ((*switched)["url"], "https://t2.test/fresh");
        EXPECT_EQ((*switched)["title"], "Fresh");
        EXPECT_EQ(manager.pages[1].title, "Fresh") << "the record is refreshed";
        // The 800 by 600 comes from the scripted reply, so it can reach the stream only if the
        // switch asked the revived page for its size and handed it on.
        EXPECT_EQ(run(stream.server->viewport()), (std::pair<std::uint32_t, std::uint32_t>{800, 600}));
        EXPECT_NE(std::ranges::find(methods, "Page.enable"), methods.end());
      } else {
        EXPECT_EQ((*switched)["dialogBlocked"], true);
        EXPECT_FALSE(switched->contains("revived"));
        EXPECT_EQ((*switched)["url"], "https://T2.test/") << "the recorded URL, not the page's";
        EXPECT_EQ(run(stream.server->viewport()), (std::pair<std::uint32_t, std::uint32_t>{1280, 720}));
        // The one evaluation goes unanswered. After it, the recorded dialog ends all attempts to
        // talk to the page, so neither its size nor its title is asked for.
        EXPECT_EQ(std::ranges::count(methods, "Runtime.evaluate"), 1) << "only the probe reaches the page";
        EXPECT_EQ(std::ranges::find(methods, "Page.enable"), methods.end());
        EXPECT_EQ(std::ranges::find(methods, "Target.activateTarget"), methods.end());
      }
    }
    // The state is shared by the cases but the peer lives for one round, so the browser is closed
    // while its peer still exists. Clearing the dialog keeps it from deciding a later case.
    run(state->browser->close_with_timeout(1000ms));
    state->browser.reset();
    state->pending_dialog.reset();
  }
}

}  // namespace
}  // namespace corvane::actions
