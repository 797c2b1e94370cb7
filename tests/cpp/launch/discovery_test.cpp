/*
 * Tests how a host and port are turned into a browser's DevTools WebSocket address. Discovery asks
 * /json/version first, then /json/list, and at last opens a WebSocket at /devtools/browser itself;
 * the first step that works gives the address, and if none does the three errors are joined in
 * that order. Fixture servers and a fake peer make chosen steps fail so that a later one is
 * reached. The last tests repeat the steps against a real browser.
 */
#include "cli/src/native/cdp/discovery.hpp"

#include <gtest/gtest.h>

#include "cli/src/runtime/runtime.hpp"
#include "tests/support/fake_cdp_peer.hpp"
#include "tests/support/fixture_server.hpp"
#include "tests/support/test_chromium.hpp"
#include "tests/support/time_scale.hpp"

namespace corvane::cdp {
namespace {

using namespace std::chrono_literals;
using testing::FakeCdpPeer;
using testing::FixtureResponse;
using testing::FixtureServer;

class Discovery : public ::testing::Test {
 protected:
  runtime::Runtime rt;

  // Runs one discovery to its end on the fixture's runtime. The limit applies to each step and not
  // to the whole search, so a call can take longer than the limit given here.
  Result<std::string> discover(const std::string& host, std::uint16_t port, std::optional<std::string> query = {},
                               std::chrono::milliseconds limit = 2s) {
    return runtime::block_on(rt, discover_cdp_url_with_timeout(host, port, std::move(query), limit));
  }
};

TEST_F(Discovery, VersionAnswerGetsTheDialledHostPortAndQuery) {
  FixtureServer server;
  // The reported host and port are deliberately not the server's own, so a result that kept them
  // would be noticed.
  server.route("/json/version", [](const auto&) {
    return FixtureResponse::text(R"({"Browser":"X","webSocketDebuggerUrl":"ws://10.9.9.9:1/devtools/browser/abc?x=1"})");
  });
  auto url = discover("127.0.0.1", server.port(), "token=a%20b");
  ASSERT_TRUE(url.has_value()) << url.error();
  // The path and the query x=1 come from the answer, host and port from the caller. The caller's
  // query is joined with & because one is already there, and it is decoded and encoded again:
  // a%20b is "a b", written back as a+b.
  EXPECT_EQ(*url, "ws://127.0.0.1:" + std::to_string(server.port()) + "/devtools/browser/abc?x=1&token=a+b");
  // A usable version answer ends the search, so the target list is never requested.
  EXPECT_EQ(server.count("/json/list"), 0u);
}

TEST_F(Discovery, TargetListPrefersTheBrowserTarget) {
  FixtureServer server;
  server.route("/json/version", [](const auto&) { return FixtureResponse::text("<html>Not Found</html>", 404); });
  // The page target comes first, so taking the first entry with an address would give
  // /devtools/page/1 and fail the test.
  server.route("/json/list", [](const auto&) {
    return FixtureResponse::text(R"([{"type":"page","webSocketDebuggerUrl":"ws://h/devtools/page/1"},
                                     {"type":"browser","webSocketDebuggerUrl":"ws://h/devtools/browser/b"}])");
  });
  auto url = discover("127.0.0.1", server.port());
  ASSERT_TRUE(url.has_value()) << url.error();
  EXPECT_EQ(*url, "ws://127.0.0.1:" + std::to_string(server.port()) + "/devtools/browser/b");
}

TEST_F(Discovery, DirectProbeAfterBothEndpointsFail) {
  FakeCdpPeer peer;
  peer.on_command([](const nlohmann::json& command, const std::string&) {
    // An event first, then an error reply: both are fine for the probe.
    return std::vector<std::string>{FakeCdpPeer::event("Target.targetCreated"),
                                    FakeCdpPeer::error_reply(command.value("id", 0), "nope")};
  });
  // A query name without a value comes back as "flag=", because the query is split into names and
  // values and then written anew.
  auto url = discover("127.0.0.1", peer.port(), "flag");
  ASSERT_TRUE(url.has_value()) << url.error();
  EXPECT_EQ(*url, "ws://127.0.0.1:" + std::to_string(peer.port()) + "/devtools/browser?flag=");
  ASSERT_TRUE(peer.wait_received(1));
  // The exact text matters here: id before method, and no spaces.
  EXPECT_EQ(peer.received().front(), R"({"id":1,"method":"Browser.getVersion"})");
  EXPECT_EQ(peer.received().front().size(), 38u);
}

TEST_F(Discovery, DirectProbeOfAnIpv6AddressSendsABracketedHost) {
  FakeCdpPeer peer(FakeCdpPeer::Options{.address = "::1"});
  // The address goes in without brackets. They have to be added for the URL and for the Host
  // header, where the colons of the address would otherwise run into the one before the port.
  auto url = discover("::1", peer.port());
  ASSERT_TRUE(url.has_value()) << url.error();
  const std::string host = "[::1]:" + std::to_string(peer.port());
  EXPECT_EQ(*url, "ws://" + host + "/devtools/browser");
  std::optional<std::string> sent;
  for (const auto& [name, value] : peer.handshake_headers()) {
    // Header names are case-insensitive in HTTP, so either spelling is accepted. With no such
    // header `sent` stays empty and the comparison below fails.
    if (name == "Host" || name == "host") sent = value;
  }
  EXPECT_EQ(sent, host);
}

TEST_F(Discovery, StepFailuresAreNamedInOrder) {
  FixtureServer server;
  // Both endpoints answer with valid JSON that lacks an address, which gives other messages than a
  // failed connection would.
  server.route("/json/version", [](const auto&) { return FixtureResponse::text(R"({"Browser":"X"})"); });
  server.route("/json/list", [](const auto&) { return FixtureResponse::text("[]"); });
  auto url = discover("127.0.0.1", server.port());
  ASSERT_FALSE(url.has_value());
  const std::string p = std::to_string(server.port());
  // The match stops after "WebSocket: " because what follows is the text of the connection error
  // itself.
  EXPECT_TRUE(url.error().starts_with("All CDP discovery methods failed for 127.0.0.1:" + p +
                                      ": /json/version: No webSocketDebuggerUrl in /json/version at 127.0.0.1:" + p +
                                      "; /json/list: No webSocketDebuggerUrl found in /json/list targets; WebSocket: "))
      << url.error();
}

TEST_F(Discovery, NothingListeningFailsAtOnceWithThreeConnectionErrors) {
  // A port nobody listens on: taken from a server that is gone.
  std::uint16_t port = 0;
  { FixtureServer gone; port = gone.port(); }
  auto started = std::chrono::steady_clock::now();
  auto url = discover("::1", port);
  // A refused connection must end a step at once. Had the steps waited out their 2 s limits, three
  // of them would have taken about 6 s.
  EXPECT_LT(std::chrono::steady_clock::now() - started, corvane::testing::scaled(2s));
  ASSERT_FALSE(url.has_value());
  // The HTTP steps print the address as it was given, without brackets, while the WebSocket step
  // prints a URL and so needs [::1].
  const std::string at = "::1:" + std::to_string(port);
  EXPECT_NE(url.error().find("/json/version: Failed to connect to CDP at " + at + ": "), std::string::npos) << url.error();
  EXPECT_NE(url.error().find("; /json/list: Failed to connect to /json/list at " + at + ": "), std::string::npos);
  EXPECT_NE(url.error().find("; WebSocket: WebSocket connect failed at ws://[::1]:" + std::to_string(port) +
                             "/devtools/browser: "),
            std::string::npos);
}

TEST_F(Discovery, SilentServerTimesOutEachStep) {
  FixtureServer server;
  server.route("/json/version", [](const auto&) {
    auto r = FixtureResponse::text("{}");
    // Ten times the 200 ms limit passed below, so the answer cannot arrive in time even on a slow
    // machine.
    r.delay = 2s;
    return r;
  });
  server.route("/json/list", [](const auto&) {
    auto r = FixtureResponse::text("[]");
    r.delay = 2s;
    return r;
  });
  auto url = discover("127.0.0.1", server.port(), std::nullopt, 200ms);
  ASSERT_FALSE(url.has_value());
  const std::string at = "127.0.0.1:" + std::to_string(server.port());
  // The semicolon right after the address shows that nothing is added to a timeout message.
  // Finding both messages shows that a timeout in the first step does not end the search.
  EXPECT_NE(url.error().find("/json/version: Timeout connecting to CDP at " + at + ";"), std::string::npos) << url.error();
  EXPECT_NE(url.error().find("/json/list: Timeout connecting to /json/list at " + at + ";"), std::string::npos);
}

// Each step against a real browser, the earlier ones made to fail.
class RealBrowserDiscovery : public Discovery {
 protected:
  void SetUp() override {
    auto started = testing::TestChromium::start();
    // A fatal failure in SetUp makes gtest skip the test body, so the tests may use the browser
    // pointer without checking it.
    ASSERT_TRUE(started.has_value()) << started.error();
    chromium = std::move(*started);
  }
  std::unique_ptr<testing::TestChromium> chromium;
};

TEST_F(RealBrowserDiscovery, VersionEndpoint) {
  auto url = discover("127.0.0.1", chromium->port());
  ASSERT_TRUE(url.has_value()) << url.error();
  EXPECT_EQ(*url, chromium->ws_url());
}

TEST_F(RealBrowserDiscovery, TargetListWhenTheVersionEndpointFails) {
  // A front that breaks /json/version and passes the browser's real list on.
  FixtureServer front;
  const std::string list_url = "http://127.0.0.1:" + std::to_string(chromium->port()) + "/json/list";
  front.route("/json/version", [](const auto&) { return FixtureResponse::text("<html>404</html>", 404); });
  // If the browser cannot be reached the front answers with an empty list, which makes this step
  // fail and not the fixture server.
  front.route("/json/list", [&](const auto&) {
    http::Request request;
    request.url = list_url;
    request.timeout = 5s;
    auto response = http::fetch(request);
    return FixtureResponse::text(response ? response->body : "[]");
  });
  auto url = discover("127.0.0.1", front.port());
  ASSERT_TRUE(url.has_value()) << url.error();
  // The real list may offer a page or a browser target, so the path is checked no further than
  // /devtools/. The port must be the front's, although the list itself names the browser's.
  EXPECT_TRUE(url->starts_with("ws://127.0.0.1:" + std::to_string(front.port()) + "/devtools/")) << *url;
}

TEST_F(RealBrowserDiscovery, DirectProbe) {
  // Calls the probe directly, since a full discovery would already be answered by /json/version
  // and never get this far.
  auto probe = runtime::block_on(
      rt, discover_cdp_ws("ws://127.0.0.1:" + std::to_string(chromium->port()) + "/devtools/browser", 5s));
  // The browser may refuse a path without its id; its own URL always answers.
  if (!probe) probe = runtime::block_on(rt, discover_cdp_ws(chromium->ws_url(), 5s));
  EXPECT_TRUE(probe.has_value()) << probe.error();
}

}  // namespace
}  // namespace corvane::cdp
