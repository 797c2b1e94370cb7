// Tab references, the page registry and the option checks.

#include <gtest/gtest.h>

#include "cli/src/native/browser/browser_manager.hpp"
#include "cli/src/native/browser/connect.hpp"
#include "cli/src/native/browser/launch.hpp"
#include "cli/src/native/browser/own_targets.hpp"
#include "cli/src/native/browser/targets.hpp"
#include "cli/src/native/cdp/types.hpp"
#include "cli/src/runtime/runtime.hpp"

namespace corvane::browser {
namespace {

struct ParseCase {
  std::string text;
  std::optional<TabRef> parsed;
  std::string error_part;  // when refused
};

TEST(TabRefTest, ParsesAndRefusesReferences) {
  const std::string hex_digit_first = "0123456789ABCDEF0123456789ABCDEF";
  const std::vector<ParseCase> cases = {
      {"t2", TabRef{TabRef::TabId{2}}, ""},
      {"  T2 ", TabRef{TabRef::TabId{2}}, ""},
      {"t002", TabRef{TabRef::TabId{2}}, ""},
      {"t", TabRef{TabRef::Label{"t"}}, ""},
      {"my-tab_1", TabRef{TabRef::Label{"my-tab_1"}}, ""},
      {hex_digit_first, TabRef{TabRef::TargetId{hex_digit_first}}, ""},
      {"ABCDEF0123456789", TabRef{TabRef::Label{"ABCDEF0123456789"}}, ""},
      {"", std::nullopt, "Empty tab reference; expected `t<N>` (e.g. `t2`) or a label"},
      {"t0", std::nullopt, "Tab id `t0` is invalid; tab ids start at t1"},
      {" t00", std::nullopt, "Tab id `t00` is invalid; tab ids start at t1"},
      {"t4294967296", std::nullopt, "Tab id `t4294967296` out of range; ids are incrementing positive integers"},
      {"3", std::nullopt,
       "Expected a tab id like `t3` or a label; positional integers are not accepted (run `corvane tab` to list "
       "stable tab ids)"},
      {"3a", std::nullopt, "Invalid tab label `3a`; labels must start with a letter"},
      {"1st", std::nullopt, "Invalid tab label `1st`"},
      {"0123456789abcde", std::nullopt, "Invalid tab label `0123456789abcde`"},
  };
  for (const auto& c : cases) {
    auto parsed = TabRef::parse(c.text);
    if (c.parsed) {
      ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
      EXPECT_EQ(*parsed, *c.parsed) << c.text;
    } else {
      ASSERT_FALSE(parsed) << c.text;
      EXPECT_NE(parsed.error().find(c.error_part), std::string::npos) << c.text << ": " << parsed.error();
    }
  }
}

class RegistryTest : public ::testing::Test {
 protected:
  PageInfo page(std::string target, std::string url = "about:blank") {
    return PageInfo{std::move(target), "S" + std::to_string(manager.next_tab_id), std::move(url), "", "page",
                    std::nullopt, manager.next_tab_id++};
  }

  runtime::Runtime rt{{.worker_threads = 1, .blocking_threads = 1}};
  BrowserManager manager{rt, "ws://127.0.0.1:9222/devtools/browser/abc", nullptr};
};

TEST_F(RegistryTest, TabNumbersAreNeverReused) {
  manager.add_page(page("A"));
  manager.add_page(page("B"));
  manager.remove_page_by_target_id("A");
  manager.remove_page_by_target_id("B");
  EXPECT_TRUE(manager.register_discovered_page("C", "SC", "about:blank", "", "page"));
  EXPECT_EQ(manager.pages.at(0).tab_id, 3u);
  auto t1 = manager.resolve_tab_ref(*TabRef::parse("t1"));
  ASSERT_FALSE(t1);
  EXPECT_EQ(t1.error(), "Tab t1 not found; run `corvane tab` to list open tabs");
}

TEST_F(RegistryTest, RemovalKeepsTheActivePage) {
  for (auto id : {"A", "B", "C"}) manager.add_page(page(id));
  manager.remove_page_by_target_id("C");  // active and last: the new last becomes active
  EXPECT_EQ(*manager.active_target_id(), "B");
  manager.remove_page_by_target_id("A");  // before the active one
  EXPECT_EQ(*manager.active_target_id(), "B");
  manager.remove_page_by_target_id("B");
  EXPECT_EQ(manager.active_target_id().error(), "No active page");
}

TEST_F(RegistryTest, PinnedBoundTabGoneRefusesPageWork) {
  manager.add_page(page("A1", "https://user:pw@example.com/path?token=1#frag"));
  manager.add_page(page("B1"));
  manager.active_index = 0;
  manager.set_pin_tab(true);
  manager.remove_page_by_target_id("A1");
  auto session = manager.active_session_id();
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error(),
            "tab_gone: bound tab is gone (target A1, last url https://example.com/path). Run `corvane tab new "
            "<url>` to bind a new tab, or `corvane tab list` to pick an existing one");
  for (const auto& tab : manager.tab_list()) EXPECT_FALSE(tab["active"].get<bool>());
  // A new page is appended without becoming active.
  manager.register_discovered_page("C1", "SC", "about:blank", "", "page");
  EXPECT_FALSE(manager.active_session_id());
  manager.set_pin_tab(false);
  EXPECT_TRUE(manager.active_session_id());
}

// Pages the engine did not open: another client's stays in the background,
// a popup of the active page takes its place.
TEST_F(RegistryTest, DiscoveredPagesBecomeActiveOnlyAsPopupsOfTheActivePage) {
  manager.add_page(page("A"));
  struct Case {
    std::string target;
    std::string opener;
    std::string active_after;
  };
  const std::vector<Case> cases = {
      {"B", "", "A"},   // another client's page
      {"C", "B", "A"},  // a popup of a page in the background
      {"D", "A", "D"},  // a popup of the active page
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(manager.register_discovered_page(c.target, "S" + c.target, "about:blank", "", "page", c.opener));
    EXPECT_EQ(*manager.active_target_id(), c.active_after) << c.target;
  }
  manager.set_pin_tab(true);
  manager.register_discovered_page("E", "SE", "about:blank", "", "page", "D");
  EXPECT_EQ(*manager.active_target_id(), "D");
}

TEST_F(RegistryTest, AnActiveTabThatVanishesIsRecordedUntilATabIsBound) {
  for (auto id : {"A", "B", "C"}) manager.add_page(page(id));
  manager.remove_vanished_page("A");  // not the active one
  EXPECT_FALSE(manager.closed_active_tab);
  manager.remove_vanished_page("C");
  EXPECT_EQ(manager.closed_active_tab, 3u);
  EXPECT_EQ(*manager.active_target_id(), "B");
  manager.bind_active_target();
  EXPECT_FALSE(manager.closed_active_tab);

  // Pinned, the loss is the bound tab's gone state instead.
  manager.add_page(page("D"));
  manager.set_pin_tab(true);
  manager.remove_vanished_page("D");
  EXPECT_FALSE(manager.closed_active_tab);
  EXPECT_TRUE(manager.bound_tab_gone);
}

TEST_F(RegistryTest, UnpinnedBoundTabLossIsForgotten) {
  manager.add_page(page("A"));
  manager.add_page(page("B"));
  manager.remove_page_by_target_id("B");
  EXPECT_FALSE(manager.bound_target_id);
  EXPECT_EQ(*manager.active_target_id(), "A");
}

TEST_F(RegistryTest, ResolvesLabelsAndTargetIdsIgnoringCase) {
  const std::string hex = "ABCDEF0123456789ABCDEF0123456789";
  PageInfo labelled = page(hex);
  labelled.label = "docs";
  manager.add_page(labelled);
  EXPECT_EQ(*manager.resolve_tab_ref(*TabRef::parse("docs")), 0u);
  // Starts with a letter: parsed as a label, found through the target id.
  EXPECT_EQ(*manager.resolve_tab_ref(*TabRef::parse("abcdef0123456789abcdef0123456789")), 0u);
  EXPECT_EQ(manager.resolve_tab_ref(*TabRef::parse("other")).error(),
            "No tab with label `other`; run `corvane tab` to list open tabs");
  EXPECT_EQ(manager.resolve_tab_ref(TabRef{TabRef::TargetId{"0123456789abcdef"}}).error(),
            "No tab with target id `0123456789abcdef`; run `corvane tab list --json` to list open tabs with their "
            "target ids");
  auto list = manager.tab_list();
  EXPECT_EQ(list.dump(), R"([{"active":true,"label":"docs","tabId":"t1","targetId":")" + hex +
                             R"(","title":"","type":"page","url":"about:blank"}])");
}

TEST_F(RegistryTest, HostAndPort) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ws://127.0.0.1:9222/devtools/browser/abc", "127.0.0.1:9222"},
      {"wss://10.0.0.5:443", "10.0.0.5:443"},
      {"host:1/x", "host:1"},
  };
  for (const auto& [url, expected] : cases) {
    manager.ws_url = url;
    EXPECT_EQ(manager.chrome_host_port(), expected) << url;
  }
}

TEST(TargetsTest, TrackedTargets) {
  const std::vector<std::tuple<std::string, std::string, bool>> cases = {
      {"page", "https://example.com/", true},   {"webview", "about:blank", true},
      {"iframe", "https://example.com/", false}, {"worker", "", false},
      {"page", "chrome://", false},              {"page", "CHROME://settings", true},
      {"page", "devtools://devtools/inspector.html", false},
      {"page", "chrome-extension://abc/popup.html", false},
  };
  for (const auto& [type, url, tracked] : cases) {
    cdp::TargetInfo info{"T", type, "", url, std::nullopt, std::nullopt, std::nullopt};
    EXPECT_EQ(should_track_target(info), tracked) << type << " " << url;
  }
}

TEST(OwnTargetsTest, AnOwnSessionOnATabIsOwnWhileAttachedButTheTabIsNot) {
  OwnTargets own;
  own.claim_session("S-own");
  EXPECT_TRUE(own.owns_session("S-own"));
  EXPECT_FALSE(own.owns_target(""));
  EXPECT_FALSE(own.owns_target("T-tab"));
  own.release_session("S-own");
  EXPECT_FALSE(own.owns_session("S-own"));

  // The process's registry: the attachment and the detachment of the
  // session are its own events, whatever target they name; the tab's other
  // sessions' are not.
  own_targets().claim_session("S-load");
  const json::Json tab{{"targetId", "T-tab"}, {"type", "page"}, {"url", "about:blank"}};
  const std::vector<std::pair<cdp::CdpEvent, bool>> cases = {
      {{"Target.attachedToTarget", json::Json{{"sessionId", "S-load"}, {"targetInfo", tab}}, std::nullopt}, true},
      {{"Target.detachedFromTarget", json::Json{{"sessionId", "S-load"}, {"targetId", "T-tab"}}, std::nullopt}, true},
      {{"Fetch.requestPaused", json::Json{{"requestId", "r"}}, "S-load"}, true},
      {{"Target.attachedToTarget", json::Json{{"sessionId", "S-tab"}, {"targetInfo", tab}}, std::nullopt}, false},
      {{"Target.targetInfoChanged", json::Json{{"targetInfo", tab}}, std::nullopt}, false},
      {{"Fetch.requestPaused", json::Json{{"requestId", "r"}}, "S-tab"}, false},
  };
  for (const auto& [event, owned] : cases) EXPECT_EQ(is_own_target_event(event), owned) << event.method;
  own_targets().release_session("S-load");
  EXPECT_FALSE(is_own_target_event(cases[0].first));
}

TEST(LaunchChecksTest, FirstMatchingRuleWins) {
  const std::optional<std::string> none;
  const std::optional<std::string> some = "x";
  EXPECT_EQ(validate_launch_options(std::nullopt, false, some, some, false, none, some).error(),
            "Cannot use storage_state with profile");
  EXPECT_EQ(validate_launch_options(std::vector<std::string>{"e"}, true, none, none, false, none, none).error(),
            "Cannot use extensions with cdp_url (extensions require local browser launch)");
  EXPECT_EQ(validate_launch_options(std::nullopt, true, none, none, false, none, some).error(),
            "--ca-cert requires a locally launched Chromium browser on Linux");
  const std::optional<std::string> firefox = "/Applications/Firefox.app/Contents/MacOS/firefox";
  EXPECT_EQ(validate_launch_options(std::nullopt, false, none, none, true, firefox, none).error(),
            "allow_file_access is not supported with non-Chromium browsers");
  EXPECT_TRUE(validate_launch_options(std::nullopt, false, none, none, false, firefox, none));

  cdp::LaunchOptions lightpanda;
  lightpanda.webgpu = true;
  lightpanda.args = {"--x"};
  EXPECT_EQ(validate_lightpanda_options(lightpanda).error(), "WebGPU (--webgpu) is not supported with Lightpanda");
  lightpanda.headless = false;
  lightpanda.profile = "";
  EXPECT_EQ(validate_lightpanda_options(lightpanda).error(), "Profiles are not supported with Lightpanda");
  EXPECT_EQ(lightpanda_target_init_timeout("boom"),
            "Timed out after 10000ms waiting for Lightpanda Target domain to initialize\nLast error: boom");
}

TEST(ConnectTest, EndpointsShownWithoutCredentialsOrQuery) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"wss://user:secret@host.example/devtools?token=abc", "wss://host.example/devtools"},
      {"localhost:9222?token=abc", "localhost:9222"},
      {"http://a@b/c#frag", "http://b/c"},
      {"9222a", "9222a"},
  };
  for (const auto& [endpoint, shown] : cases) EXPECT_EQ(redact_endpoint(endpoint), shown) << endpoint;
}

TEST(ConnectTest, RefusedEndpointForms) {
  runtime::Runtime rt({.worker_threads = 1, .blocking_threads = 1});
  for (std::string endpoint : {"70000", "-1", "9222a", "", "localhost:9222", "WS://127.0.0.1:9222/devtools/browser/x"}) {
    auto resolved = runtime::block_on(rt, resolve_cdp_url(endpoint));
    ASSERT_FALSE(resolved) << endpoint;
    EXPECT_EQ(resolved.error(), "Invalid CDP target: " + endpoint + ". Use ws://, http://, or a port number.");
  }
  auto secret = runtime::block_on(rt, resolve_cdp_url("localhost:9222?token=s3cret"));
  EXPECT_EQ(secret.error().find("s3cret"), std::string::npos);
  const std::vector<std::pair<std::string, std::string>> direct = {
      {"https://10.0.0.5", "wss://10.0.0.5/"}, {"https://10.0.0.5/", "wss://10.0.0.5/"},
      {"http://10.0.0.5/", "ws://10.0.0.5/"},  {"ws://h:1/x?q", "ws://h:1/x?q"}};
  for (const auto& [endpoint, url] : direct) EXPECT_EQ(*runtime::block_on(rt, resolve_cdp_url(endpoint)), url);
}

TEST(WaitUntilTest, OnlyExactLowerCaseNames) {
  EXPECT_EQ(wait_until_from_str("domcontentloaded"), WaitUntil::DomContentLoaded);
  EXPECT_EQ(wait_until_from_str("DOMContentLoaded"), WaitUntil::Load);
  EXPECT_EQ(wait_until_from_str("networkidle"), WaitUntil::NetworkIdle);
  EXPECT_EQ(wait_until_from_str("none"), WaitUntil::None);
  EXPECT_EQ(wait_until_from_str("anything"), WaitUntil::Load);
  EXPECT_FALSE(wait_until_from_optional_str(std::nullopt));
}

}  // namespace
}  // namespace corvane::browser
