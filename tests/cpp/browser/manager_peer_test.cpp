// The manager against a scripted peer: page choice and recovery, domain
// preparation, page operations and the load-state waits.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "cli/src/native/browser/browser_manager.hpp"
#include "cli/src/runtime/runtime.hpp"
#include "tests/cpp/browser/fake_browser.hpp"

namespace corvane::browser {
namespace {

using namespace std::chrono_literals;
using test::FakeBrowser;
using test::SentCommand;
using testing::FakeCdpPeer;

// Answers the renderer probe ("Runtime.evaluate" of "1") on the given sessions
// with silence.
FakeBrowser::Rule silent_on(std::vector<std::string> sessions) {
  return [sessions](const nlohmann::json& command) -> std::optional<std::vector<std::string>> {
    if (command.value("method", "") != "Runtime.evaluate") return std::nullopt;
    const std::string session = command.value("sessionId", "");
    for (const auto& s : sessions) {
      if (s == session) return std::vector<std::string>{};
    }
    return std::nullopt;
  };
}

class ManagerPeerTest : public ::testing::Test {
 protected:
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return runtime::block_on(rt, std::move(task));
  }

  Result<BrowserManager> connect(FakeBrowser& browser) { return run(BrowserManager::connect_cdp(rt, browser.peer.ws_url())); }

  BrowserManager connected(FakeBrowser& browser) {
    auto manager = connect(browser);
    if (!manager) throw std::runtime_error(manager.error());
    return std::move(*manager);
  }

  // The methods sent on `session`, in order, from the `from`th command on.
  static std::vector<std::string> on_session(const FakeBrowser& browser, const std::string& session,
                                             std::size_t from = 0) {
    std::vector<std::string> out;
    auto sent = browser.sent();
    for (std::size_t i = from; i < sent.size(); ++i) {
      if (sent[i].session == session) out.push_back(sent[i].method);
    }
    return out;
  }

  runtime::Runtime rt{{.worker_threads = 2, .blocking_threads = 1}};
};

const std::vector<std::string> kPrepared = {"Page.enable", "Runtime.enable", "Network.enable", "WebMCP.enable",
                                            "Target.setAutoAttach", "Runtime.runIfWaitingForDebugger"};

TEST_F(ManagerPeerTest, TheFirstPageThatAnswersBecomesActive) {
  struct Case {
    std::vector<std::string> silent;
    std::size_t chosen;
  };
  const Case cases[] = {{{}, 0}, {{"S-T1"}, 1}, {{"S-T1", "S-T2"}, 2}};
  for (const auto& c : cases) {
    FakeBrowser browser({"T1", "T2", "T3"});
    browser.on_command(silent_on(c.silent));
    BrowserManager manager = connected(browser);
    ASSERT_EQ(manager.pages.size(), 3u);
    EXPECT_EQ(manager.active_index, c.chosen);
    EXPECT_FALSE(manager.bound_target_id) << "only a page the engine opened is bound";
    const std::string chosen = FakeBrowser::session_of(manager.pages[c.chosen].target_id);
    // Only the chosen session is prepared; with a live first page no other is probed.
    for (const auto& page : manager.pages) {
      auto methods = on_session(browser, page.session_id);
      std::erase(methods, "Runtime.evaluate");
      if (page.session_id == chosen) {
        for (int i = 0; i < 50 && methods.size() < kPrepared.size(); ++i) {
          std::this_thread::sleep_for(20ms);  // the resume is not waited for
          methods = on_session(browser, page.session_id);
          std::erase(methods, "Runtime.evaluate");
        }
        EXPECT_EQ(methods, kPrepared);
      } else {
        EXPECT_TRUE(methods.empty()) << page.session_id;
      }
    }
    if (c.chosen == 0) { EXPECT_EQ(on_session(browser, "S-T2"), std::vector<std::string>{}); }
    run(manager.close_with_timeout(1000ms));
  }
}

TEST_F(ManagerPeerTest, ASilentFirstPageIsActivatedAndProbedAgain) {
  struct Case {
    bool activation_fails;
    std::string error;  // empty: the page revives and is chosen
  };
  const Case cases[] = {
      {false, ""},
      {true, "tab is not responding and Target.activateTarget failed: CDP error (Target.activateTarget): no window"},
  };
  for (const auto& c : cases) {
    FakeBrowser browser({"T1", "T2"});
    std::atomic<bool> activated{false};
    browser.on_command([&](const nlohmann::json& command) -> std::optional<std::vector<std::string>> {
      const std::string method = command.value("method", "");
      if (method == "Target.activateTarget") {
        if (c.activation_fails) return std::vector<std::string>{FakeCdpPeer::error_reply(command["id"], "no window")};
        activated = true;
        return std::nullopt;
      }
      if (method == "Runtime.evaluate" && !activated) return std::vector<std::string>{};
      return std::nullopt;
    });
    auto manager = connect(browser);
    std::vector<SentCommand> activations;
    for (const auto& s : browser.sent()) {
      if (s.method == "Target.activateTarget") activations.push_back(s);
    }
    ASSERT_EQ(activations.size(), 1u);
    EXPECT_EQ(activations[0].params, (nlohmann::json{{"targetId", "T1"}}));
    EXPECT_EQ(activations[0].session, "");
    if (c.error.empty()) {
      ASSERT_TRUE(manager) << manager.error();
      EXPECT_EQ(manager->active_index, 0u);
      run(manager->close_with_timeout(1000ms));
    } else {
      ASSERT_FALSE(manager);
      EXPECT_EQ(manager.error(), c.error);
      EXPECT_TRUE(browser.peer.wait_disconnected()) << "a failed connect leaves no connection open";
    }
  }
}

TEST_F(ManagerPeerTest, DomainPreparationStopsAtTheFirstEssentialFailure) {
  struct Case {
    std::string failing;
    std::vector<std::string> sent;
    bool ok;
  };
  const Case cases[] = {
      {"", kPrepared, true},
      {"Page.enable", {"Page.enable"}, false},
      {"Runtime.enable", {"Page.enable", "Runtime.enable"}, false},
      {"Network.enable", {"Page.enable", "Runtime.enable", "Network.enable"}, false},
      {"WebMCP.enable", kPrepared, true},
      {"Target.setAutoAttach", kPrepared, true},
  };
  FakeBrowser browser({"T1"});
  BrowserManager manager = connected(browser);
  int round = 0;
  for (const auto& c : cases) {
    const std::string session = "S-other-" + std::to_string(round++);
    browser.on_command([&](const nlohmann::json& command) -> std::optional<std::vector<std::string>> {
      if (command.value("sessionId", "") == session && command.value("method", "") == c.failing)
        return std::vector<std::string>{FakeCdpPeer::error_reply(command["id"], "refused")};
      return std::nullopt;
    });
    auto prepared = run(manager.enable_domains(session));
    EXPECT_EQ(prepared.has_value(), c.ok) << c.failing;
    if (!c.ok) {
      EXPECT_EQ(prepared.error(), "CDP error (" + c.failing + "): refused") << c.failing;
    }
    auto methods = on_session(browser, session);
    for (int i = 0; i < 50 && methods.size() < c.sent.size(); ++i) {
      std::this_thread::sleep_for(20ms);  // the resume is not waited for
      methods = on_session(browser, session);
    }
    std::this_thread::sleep_for(50ms);  // nothing more follows a failure
    EXPECT_EQ(on_session(browser, session), c.sent) << c.failing;
  }
  for (const auto& s : browser.sent()) {
    if (s.method == "Target.setAutoAttach") {
      EXPECT_EQ(s.params, (nlohmann::json{{"autoAttach", true}, {"flatten", true}, {"waitForDebuggerOnStart", true}}));
    }
  }
  run(manager.close_with_timeout(1000ms));
}

// Independent commands share a round trip: the first of each pair is
// answered only once its partner has arrived, which a client that waits for
// each reply before writing the next would never see.
TEST_F(ManagerPeerTest, DiscoveryAndTheOptionalDomainsShareARoundTrip) {
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"Target.setDiscoverTargets", "Target.getTargets"}, {"WebMCP.enable", "Target.setAutoAttach"}};
  FakeBrowser browser({"T1"});
  std::mutex held_mutex;
  std::map<std::string, std::uint64_t> held;  // method of a withheld reply: its id
  browser.on_command([&](const nlohmann::json& command) -> std::optional<std::vector<std::string>> {
    const std::string method = command.value("method", "");
    const auto id = command.value("id", std::uint64_t{0});
    std::lock_guard lock(held_mutex);
    for (const auto& [first, second] : pairs) {
      if (method == first) {
        held[first] = id;
        return std::vector<std::string>{};
      }
      if (method == second && held.contains(first)) {
        nlohmann::json result = nlohmann::json::object();
        if (method == "Target.getTargets") {
          result["targetInfos"] = nlohmann::json::array(
              {{{"targetId", "T1"}, {"type", "page"}, {"title", "T"}, {"url", "https://t1.test/"}, {"attached", false}}});
        }
        return std::vector<std::string>{FakeCdpPeer::reply(id, result), FakeCdpPeer::reply(held[first])};
      }
    }
    return std::nullopt;
  });
  BrowserManager manager = connected(browser);
  ASSERT_EQ(manager.pages.size(), 1u);
  auto methods = browser.sent_methods();
  ASSERT_GE(methods.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(methods.begin(), methods.begin() + 2),
            (std::vector<std::string>{"Target.setDiscoverTargets", "Target.getTargets"}))
      << "written in their order";
  for (int i = 0; i < 50 && on_session(browser, "S-T1").size() < kPrepared.size() + 1; ++i)
    std::this_thread::sleep_for(20ms);  // the resume is not waited for
  auto prepared = on_session(browser, "S-T1");
  std::erase(prepared, "Runtime.evaluate");
  EXPECT_EQ(prepared, kPrepared);
  run(manager.close_with_timeout(1000ms));
}

TEST_F(ManagerPeerTest, DiscoveryFailuresAreReportedInStepOrder) {
  struct Case {
    std::set<std::string> refused;
    std::string error;
  };
  const Case cases[] = {
      {{"Target.setDiscoverTargets"}, "CDP error (Target.setDiscoverTargets): refused"},
      {{"Target.getTargets"}, "CDP error (Target.getTargets): refused"},
      {{"Target.setDiscoverTargets", "Target.getTargets"}, "CDP error (Target.setDiscoverTargets): refused"},
  };
  for (const auto& c : cases) {
    FakeBrowser browser({"T1"});
    browser.on_command([&](const nlohmann::json& command) -> std::optional<std::vector<std::string>> {
      if (c.refused.contains(command.value("method", "")))
        return std::vector<std::string>{FakeCdpPeer::error_reply(command["id"], "refused")};
      return std::nullopt;
    });
    auto manager = connect(browser);
    ASSERT_FALSE(manager) << c.error;
    EXPECT_EQ(manager.error(), c.error);
    for (const auto& m : browser.sent_methods()) EXPECT_NE(m, "Target.attachToTarget") << c.error;
    EXPECT_TRUE(browser.peer.wait_disconnected()) << "a failed connect leaves no connection open";
  }
}

TEST_F(ManagerPeerTest, EmulationOperationsOnTheActivePage) {
  FakeBrowser browser({"T1"});
  BrowserManager manager = connected(browser);
  std::atomic<int> window_answer{0};  // 0: an id, 1: an error, 2: no integer id, 3: resize refused
  browser.on_command([&](const nlohmann::json& command) -> std::optional<std::vector<std::string>> {
    const std::string method = command.value("method", "");
    const auto id = command["id"];
    if (method == "Browser.getWindowForTarget") {
      if (window_answer == 1) return std::vector<std::string>{FakeCdpPeer::error_reply(id, "no window")};
      if (window_answer == 2) return std::vector<std::string>{FakeCdpPeer::reply(id, {{"windowId", 1.5}})};
      return std::vector<std::string>{FakeCdpPeer::reply(id, {{"windowId", 7}})};
    }
    if (method == "Browser.setContentsSize" && window_answer == 3)
      return std::vector<std::string>{FakeCdpPeer::error_reply(id, "experimental")};
    if (method == "Page.addScriptToEvaluateOnNewDocument")
      return std::vector<std::string>{FakeCdpPeer::reply(id, {{"identifier", "42"}})};
    return std::nullopt;
  });
  auto last = [&](const std::string& method) {
    auto sent = browser.sent();
    for (auto it = sent.rbegin(); it != sent.rend(); ++it) {
      if (it->method == method) return std::optional<SentCommand>(*it);
    }
    return std::optional<SentCommand>();
  };
  auto count = [&](const std::string& method) {
    std::size_t n = 0;
    for (const auto& s : browser.sent()) n += s.method == method;
    return n;
  };

  for (int answer : {0, 1, 2, 3}) {
    window_answer = answer;
    const std::size_t resized_before = count("Browser.setContentsSize");
    ASSERT_TRUE(run(manager.set_viewport(800, 600, answer == 0 ? 2.0 : NAN, answer == 0))) << answer;
    auto metrics = last("Emulation.setDeviceMetricsOverride");
    ASSERT_TRUE(metrics);
    EXPECT_EQ(metrics->session, "S-T1");
    EXPECT_EQ(metrics->params, (nlohmann::json{{"width", 800}, {"height", 600},
                                     {"deviceScaleFactor", answer == 0 ? nlohmann::json(2.0) : nlohmann::json(nullptr)},
                                     {"mobile", answer == 0}}));
    EXPECT_EQ(last("Browser.getWindowForTarget")->params, (nlohmann::json{{"targetId", "T1"}}));
    const bool resized = answer == 0 || answer == 3;
    EXPECT_EQ(count("Browser.setContentsSize"), resized_before + (resized ? 1 : 0)) << answer;
    if (resized) {
      auto size = last("Browser.setContentsSize");
      EXPECT_EQ(size->session, "");
      EXPECT_EQ(size->params, (nlohmann::json{{"windowId", 7}, {"width", 800}, {"height", 600}}));
    }
  }

  ASSERT_TRUE(run(manager.set_user_agent("Agent/1")));
  EXPECT_EQ(last("Emulation.setUserAgentOverride")->params, (nlohmann::json{{"userAgent", "Agent/1"}}));
  EXPECT_EQ(last("Emulation.setUserAgentOverride")->session, "S-T1");

  struct Media {
    std::optional<std::string> media;
    std::optional<std::vector<std::pair<std::string, std::string>>> features;
    nlohmann::json params;
  };
  const Media media_cases[] = {
      {"print", std::nullopt, {{"media", "print"}}},
      {std::nullopt,
       std::vector<std::pair<std::string, std::string>>{{"prefers-color-scheme", "dark"}, {"a", "b"}},
       {{"features", nlohmann::json::array({{{"name", "prefers-color-scheme"}, {"value", "dark"}}, {{"name", "a"}, {"value", "b"}}})}}},
      {"screen", std::vector<std::pair<std::string, std::string>>{}, {{"media", "screen"}, {"features", nlohmann::json::array()}}},
      {std::nullopt, std::nullopt, nlohmann::json::object()},
  };
  for (const auto& m : media_cases) {
    ASSERT_TRUE(run(manager.set_emulated_media(m.media, m.features)));
    EXPECT_EQ(last("Emulation.setEmulatedMedia")->params, m.params);
    EXPECT_EQ(last("Emulation.setEmulatedMedia")->session, "S-T1");
  }

  auto identifier = run(manager.add_script_to_evaluate("window.x = 1"));
  ASSERT_TRUE(identifier);
  EXPECT_EQ(*identifier, "42");
  EXPECT_EQ(last("Page.addScriptToEvaluateOnNewDocument")->params, (nlohmann::json{{"source", "window.x = 1"}}));

  // Failures of the page's own commands come back unchanged.
  browser.on_command([](const nlohmann::json& command) -> std::optional<std::vector<std::string>> {
    if (command.value("sessionId", "") == "S-T1")
      return std::vector<std::string>{FakeCdpPeer::error_reply(command["id"], "gone")};
    return std::nullopt;
  });
  EXPECT_EQ(run(manager.set_viewport(1, 1, 1.0, false)).error(), "CDP error (Emulation.setDeviceMetricsOverride): gone");
  EXPECT_EQ(run(manager.set_user_agent("x")).error(), "CDP error (Emulation.setUserAgentOverride): gone");
  EXPECT_EQ(run(manager.set_emulated_media("print", std::nullopt)).error(), "CDP error (Emulation.setEmulatedMedia): gone");
  EXPECT_EQ(run(manager.add_script_to_evaluate("1")).error(), "CDP error (Page.addScriptToEvaluateOnNewDocument): gone");

  manager.pages.clear();
  EXPECT_FALSE(run(manager.set_user_agent("x")));
  run(manager.close_with_timeout(1000ms));
}

TEST_F(ManagerPeerTest, AProviderSessionGetsAPlaceholderPageAndBrowserLevelEnables) {
  const std::vector<std::string> kSteps = {"Page.enable", "Runtime.enable", "Runtime.runIfWaitingForDebugger",
                                           "Network.enable", "WebMCP.enable"};
  struct Case {
    std::string failing;
    std::size_t sent;  // steps sent
    bool ok;
  };
  const Case cases[] = {{"", 5, true}, {"WebMCP.enable", 5, true}, {"Runtime.runIfWaitingForDebugger", 5, true},
                        {"Network.enable", 4, false}, {"Page.enable", 1, false}};
  for (const auto& c : cases) {
    FakeBrowser browser({"T1"});
    browser.on_command([&](const nlohmann::json& command) -> std::optional<std::vector<std::string>> {
      if (command.value("method", "") == c.failing)
        return std::vector<std::string>{FakeCdpPeer::error_reply(command["id"], "refused")};
      return std::nullopt;
    });
    cdp::HandshakeHeaders headers{{"X-Provider-Token", "abc"}};
    auto manager = run(BrowserManager::connect_cdp_inner(rt, browser.peer.ws_url(), headers, true));
    EXPECT_EQ(browser.sent_methods(), std::vector<std::string>(kSteps.begin(), kSteps.begin() + c.sent)) << c.failing;
    bool header_sent = false;
    for (const auto& [name, value] : browser.peer.handshake_headers()) header_sent |= name == "X-Provider-Token" && value == "abc";
    EXPECT_TRUE(header_sent);
    if (!c.ok) {
      ASSERT_FALSE(manager) << c.failing;
      EXPECT_EQ(manager.error(), "CDP error (" + c.failing + "): refused");
      EXPECT_TRUE(browser.peer.wait_disconnected()) << "a failed connect leaves no connection open";
      continue;
    }
    ASSERT_TRUE(manager) << manager.error();
    EXPECT_TRUE(manager->provider);
    ASSERT_EQ(manager->pages.size(), 1u);
    EXPECT_EQ(manager->pages[0].target_id, "provider-page");
    EXPECT_EQ(manager->pages[0].session_id, "");
    EXPECT_EQ(manager->pages[0].tab_id, 1u);
    EXPECT_EQ(manager->active_index, 0u);
    EXPECT_FALSE(manager->bound_target_id);
    EXPECT_EQ(manager->next_tab_id, 2u);
    run(manager->close_with_timeout(1000ms));
    for (const auto& m : browser.sent_methods()) EXPECT_NE(m, "Browser.close") << "the provider's browser stays up";
  }
}

// The load event sent right at the wait's poll edge, many times: it is never
// lost, so no wait runs into its limit.
TEST_F(ManagerPeerTest, ALoadEventAtThePollEdgeIsNeverLost) {
  FakeBrowser browser({"T1"});
  BrowserManager manager = connected(browser);
  // Polls every 250 ms; a lost event waits out the limit, far beyond the
  // edge, so a sender woken late on a loaded machine is still in time.
  manager.default_timeout_ms = 5000;
  constexpr int kRounds = 24;
  int lost = 0;
  for (int round = 0; round < kRounds; ++round) {
    auto events = manager.client->subscribe();
    const auto edge = std::chrono::steady_clock::now() + 250ms + std::chrono::microseconds(250 * (round % 8) - 1000);
    std::thread sender([&] {
      std::this_thread::sleep_until(edge);
      browser.peer.send_text(FakeCdpPeer::event("Page.loadEventFired", {{"timestamp", 1}}, "S-T1"));
    });
    auto waited = run(manager.wait_for_lifecycle(events, "S-T1", WaitUntil::Load));
    sender.join();
    if (!waited) ++lost;
  }
  EXPECT_EQ(lost, 0);
  run(manager.close_with_timeout(1000ms));
}

// Events still owed by the document being left (its load, a commit of an
// earlier loader) come after the navigation was sent and before its own
// document commits: the wait goes on to the load state of the new document.
TEST_F(ManagerPeerTest, NavigationWaitsForItsOwnDocumentsLoadState) {
  const std::pair<WaitUntil, const char*> states[] = {{WaitUntil::Load, "Page.loadEventFired"},
                                                      {WaitUntil::DomContentLoaded, "Page.domContentEventFired"}};
  for (const auto& [state, event] : states) {
    SCOPED_TRACE(event);
    FakeBrowser browser({"T1"});
    std::atomic<bool> committed{false};
    auto frame = [](const char* loader) { return nlohmann::json{{"frame", {{"id", "F"}, {"loaderId", loader}}}}; };
    browser.on_command([&](const nlohmann::json& command) -> std::optional<std::vector<std::string>> {
      const std::string method = command.value("method", "");
      if (method == "Page.navigate")
        return std::vector<std::string>{FakeCdpPeer::event(event, {{"timestamp", 1}}, "S-T1"),
                                        FakeCdpPeer::event("Page.frameNavigated", frame("L1"), "S-T1"),
                                        FakeCdpPeer::reply(command["id"], {{"frameId", "F"}, {"loaderId", "L2"}})};
      if (method == "Runtime.evaluate" &&
          command["params"].value("expression", "").find("document.title") != std::string::npos) {
        nlohmann::json page = committed ? nlohmann::json::array({"https://t1.test/next", "Next"})
                              : nlohmann::json::array({"https://t1.test/", "Old"});
        return std::vector<std::string>{
            FakeCdpPeer::reply(command["id"], {{"result", {{"type", "object"}, {"value", page}}}})};
      }
      return std::nullopt;
    });
    BrowserManager manager = connected(browser);
    std::thread commit([&] {
      for (int i = 0; i < 250; ++i) {
        auto sent = browser.sent_methods();
        if (std::ranges::find(sent, "Page.navigate@S-T1") != sent.end()) break;
        std::this_thread::sleep_for(20ms);
      }
      std::this_thread::sleep_for(200ms);
      committed = true;
      browser.peer.send_text(FakeCdpPeer::event("Page.frameNavigated", frame("L2"), "S-T1"));
      browser.peer.send_text(FakeCdpPeer::event(event, {{"timestamp", 2}}, "S-T1"));
    });
    auto navigated = run(manager.navigate("https://t1.test/next", state));
    commit.join();
    ASSERT_TRUE(navigated) << navigated.error();
    EXPECT_EQ((*navigated)["title"], "Next");
    EXPECT_EQ((*navigated)["url"], "https://t1.test/next");
    run(manager.close_with_timeout(1000ms));
  }
}

// Network idle after a navigation: the old document's icon request that
// never ends does not hold the wait, the wait does not end before the new
// document's load event, and a later navigation of the frame counts.
TEST_F(ManagerPeerTest, NetworkIdleFollowsTheNavigatedDocument) {
  FakeBrowser browser({"T1"});
  auto frame = [](const char* loader) { return nlohmann::json{{"frame", {{"id", "F"}, {"loaderId", loader}}}}; };
  auto request = [](const char* id, const char* frame_id, const char* loader, const char* type) {
    return FakeCdpPeer::event(
        "Network.requestWillBeSent",
        {{"requestId", id}, {"frameId", frame_id}, {"loaderId", loader}, {"type", type}, {"request", {{"url", "x"}}}},
        "S-T1");
  };
  auto finished = [](const char* id) { return FakeCdpPeer::event("Network.loadingFinished", {{"requestId", id}}, "S-T1"); };
  browser.on_command([&](const nlohmann::json& command) -> std::optional<std::vector<std::string>> {
    if (command.value("method", "") != "Page.navigate") return std::nullopt;
    return std::vector<std::string>{request("L2", "F", "L2", "Document"),
                                    request("old-icon", "F", "L1", "Other"),
                                    FakeCdpPeer::event("Page.loadEventFired", {{"timestamp", 1}}, "S-T1"),
                                    FakeCdpPeer::reply(command["id"], {{"frameId", "F"}, {"loaderId", "L2"}})};
  });
  BrowserManager manager = connected(browser);
  manager.default_timeout_ms = 20000;
  std::chrono::steady_clock::time_point before_load, last_finish;
  std::thread page([&] {
    for (int i = 0; i < 250; ++i) {
      auto sent = browser.sent_methods();
      if (std::ranges::find(sent, "Page.navigate@S-T1") != sent.end()) break;
      std::this_thread::sleep_for(20ms);
    }
    browser.peer.send_text(finished("L2"));
    browser.peer.send_text(FakeCdpPeer::event("Page.frameNavigated", frame("L2"), "S-T1"));
    browser.peer.send_text(request("sub", "F", "L2", "Script"));
    browser.peer.send_text(request("child", "C", "LC", "Script"));  // an iframe's own document
    browser.peer.send_text(finished("sub"));
    browser.peer.send_text(finished("child"));
    std::this_thread::sleep_for(1500ms);  // nothing in flight, but not loaded yet
    before_load = std::chrono::steady_clock::now();
    browser.peer.send_text(request("L3", "F", "L3", "Document"));  // the page moves on
    browser.peer.send_text(FakeCdpPeer::event("Page.loadEventFired", {{"timestamp", 2}}, "S-T1"));
    browser.peer.send_text(FakeCdpPeer::event("Page.frameNavigated", frame("L3"), "S-T1"));
    browser.peer.send_text(request("next", "F", "L3", "Fetch"));
    browser.peer.send_text(finished("L3"));
    std::this_thread::sleep_for(700ms);
    last_finish = std::chrono::steady_clock::now();
    browser.peer.send_text(finished("next"));
  });
  auto navigated = run(manager.navigate("https://t1.test/next", WaitUntil::NetworkIdle));
  const auto ended = std::chrono::steady_clock::now();
  page.join();
  ASSERT_TRUE(navigated) << navigated.error();
  EXPECT_GT(ended, before_load);
  EXPECT_GE(ended - last_finish, 450ms);
  run(manager.close_with_timeout(1000ms));
}

}  // namespace
}  // namespace corvane::browser
