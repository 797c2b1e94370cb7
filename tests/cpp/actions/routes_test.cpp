// Routes, the interception patterns, the allowed-domain filter and the
// network controls of a whole browser, against a scripted peer and a real
// Chromium.

#include <gtest/gtest.h>

#include "cli/src/native/actions/network/network_install.hpp"
#include "cli/src/native/actions/network/routes.hpp"
#include "cli/src/native/browser/wait_until.hpp"
#include "cli/src/native/network/domain_filter.hpp"
#include "cli/src/native/network/filter_script.hpp"
#include "tests/cpp/actions/task_fixtures.hpp"
#include "tests/support/fake_cdp_peer.hpp"
#include "tests/support/fixture_server.hpp"

namespace corvane::actions {
namespace {

using corvane::testing::FakeCdpPeer;
using corvane::testing::FixtureRequest;
using corvane::testing::FixtureResponse;

TEST(CollapseWildcards, RunsBecomeOne) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""}, {"*", "*"}, {"***", "*"}, {"**/api/*", "*/api/*"}, {"a**b***c", "a*b*c"}, {"a?b", "a?b"},
  };
  for (const auto& [pattern, collapsed] : cases) EXPECT_EQ(collapse_wildcards(pattern), collapsed);
}

TEST(ParseRouteResponse, KeepsOnlyWellTypedMembers) {
  struct Case {
    Json command;
    std::optional<network::RouteResponse> response;
  } cases[] = {
      {{{"response", {{"status", 404}}}}, network::RouteResponse{404, {}, {}, {}}},
      {{{"response", {{"status", -1}}}}, network::RouteResponse{}},
      {{{"response", {{"status", 200.5}}}}, network::RouteResponse{}},
      {{{"response", {{"status", 70000}}}}, network::RouteResponse{4464, {}, {}, {}}},  // the low 16 bits
      {{{"response",
         {{"status", 201}, {"body", "{}"}, {"contentType", "application/json"}, {"headers", {{"A", "1"}, {"B", 2}}}}}},
       network::RouteResponse{201, "{}", "application/json", std::map<std::string, std::string>{{"A", "1"}}}},
      {{{"response", {{"body", 5}, {"contentType", true}, {"headers", "x"}}}}, network::RouteResponse{}},
      {{{"response", "not an object"}, {"body", "ignored"}}, network::RouteResponse{}},
      {{{"response", nullptr}, {"body", "short"}}, network::RouteResponse{{}, "short", {}, {}}},
      {{{"body", 7}}, std::nullopt},
      {Json::object(), std::nullopt},
  };
  for (const auto& c : cases) {
    auto parsed = parse_route_response(c.command);
    ASSERT_EQ(parsed.has_value(), c.response.has_value()) << c.command;
    if (!parsed) continue;
    EXPECT_EQ(parsed->status, c.response->status) << c.command;
    EXPECT_EQ(parsed->body, c.response->body) << c.command;
    EXPECT_EQ(parsed->content_type, c.response->content_type) << c.command;
    EXPECT_EQ(parsed->headers, c.response->headers) << c.command;
  }
}

TEST(RouteResourceTypes, TextsAndArrays) {
  using Types = std::vector<std::string>;
  const std::pair<Json, Types> cases[] = {
      {{{"resourceType", "script"}}, {"script"}},
      {{{"resourceType", " Script , image,,"}}, {"Script", "image"}},
      {{{"resourceType", " , "}}, {}},
      {{{"resourceTypes", {"XHR", "", 3, " fetch"}}}, {"XHR", " fetch"}},  // array items are not trimmed
      {{{"resourceType", 5}, {"resourceTypes", "script"}}, {}},           // the first key present decides
      {{{"resourceTypes", "document,xhr"}}, {"document", "xhr"}},
      {Json::object(), {}},
  };
  for (const auto& [command, types] : cases) EXPECT_EQ(route_resource_types(command), types) << command;
}

TEST(FetchPatterns, RoutesThenTheCatchAll) {
  auto route = [](std::string url) { return network::RouteEntry{std::move(url), {}, std::nullopt, false}; };
  struct Case {
    std::vector<network::RouteEntry> routes;
    bool pause_everything;
    Json patterns;
  } cases[] = {
      {{}, false, Json::array()},
      {{}, true, Json::array({{{"urlPattern", "*"}}})},
      {{route("**/api/**"), route("/exact")}, false,
       Json::array({{{"urlPattern", "*/api/*"}}, {{"urlPattern", "/exact"}}})},
      {{route("/exact")}, true, Json::array({{{"urlPattern", "/exact"}}, {{"urlPattern", "*"}}})},
      {{route("***"), route("/x")}, true, Json::array({{{"urlPattern", "*"}}, {{"urlPattern", "/x"}}})},
  };
  for (const auto& c : cases) EXPECT_EQ(fetch_patterns(c.routes, c.pause_everything), c.patterns);
  EXPECT_EQ(fetch_enable_params(Json::array(), false), (Json{{"patterns", Json::array()}}));
  EXPECT_EQ(fetch_enable_params(Json::array(), true).dump(), R"({"handleAuthRequests":true,"patterns":[]})");
}

TEST(DomainFilter, ListsHostsAndUrls) {
  EXPECT_EQ(network::parse_domain_list(" A.Test ,,*.B.test, ,"), (std::vector<std::string>{"a.test", "*.b.test"}));
  network::DomainFilter filter("a.test, *.b.test, [::1], 10.0.0.1");
  const std::pair<const char*, bool> hosts[] = {
      {"a.test", true},  {"A.TEST", true},     {"x.a.test", false}, {"b.test", true},     {"deep.x.b.test", true},
      {"xb.test", false}, {"a.test.", false},  {"b.test.", false},  {"[::1]", true},      {"10.0.0.1", true},
      {"10.0.0.2", false}, {"", false},
  };
  for (const auto& [host, allowed] : hosts) EXPECT_EQ(filter.is_allowed(host), allowed) << host;
  EXPECT_TRUE(network::DomainFilter("").is_allowed("anything.test"));

  const std::pair<const char*, const char*> urls[] = {
      {"http://a.test:8080/x", ""},
      {"https://SUB.B.test/", ""},
      {"http://[::1]:9/", ""},
      {"not a url", "Invalid URL: not a url"},
      {"about:blank", ""},
      {"about:blank#top", ""},
      {"data:text/html,hi", "No hostname in URL: data:text/html,hi"},
      {"http://c.test/", "Domain 'c.test' is not in the allowed domains list"},
      {"http://[::2]/", "Domain '[::2]' is not in the allowed domains list"},
  };
  for (const auto& [url, message] : urls) {
    auto checked = filter.check_url(url);
    EXPECT_EQ(checked ? std::string() : checked.error(), message) << url;
  }
  EXPECT_TRUE(network::DomainFilter(" , ").check_url("about:blank"));
}

// URLs carry hosts in IDNA form: entries and hosts written in Unicode are
// compared in that form too.
TEST(DomainFilter, UnicodeNamesMatchTheirIdnaForm) {
  network::DomainFilter filter("Bücher.test, *.ñandú.test");
  EXPECT_EQ(filter.allowed_domains(), (std::vector<std::string>{"xn--bcher-kva.test", "*.xn--and-6ma2c.test"}));
  const std::pair<const char*, bool> hosts[] = {
      {"xn--bcher-kva.test", true}, {"bücher.test", true},         {"BÜCHER.test", true},
      {"x.xn--and-6ma2c.test", true}, {"xn--and-6ma2c.test", true}, {"a.ñandú.test", true},
      {"bucher.test", false},       {"xn--bcher-kva.test.x", false},
  };
  for (const auto& [host, allowed] : hosts) EXPECT_EQ(filter.is_allowed(host), allowed) << host;
  EXPECT_TRUE(filter.check_url("http://bücher.test/a"));
  EXPECT_TRUE(filter.check_url("https://shop.ñandú.test/"));
  EXPECT_EQ(filter.check_url("http://bucher.test/").error(), "Domain 'bucher.test' is not in the allowed domains list");
}

// --- the whole browser ------------------------------------------------------

class NetworkInstallPeerTest : public task_tests::PeerStateTest {
 protected:
  void set_filter(std::string joined) {
    auto write = state->domain_filter->lock.write();
    auto guard = runtime::block_on(rt, std::move(write));
    state->domain_filter->value.emplace(joined);
  }
  Result<void> install(bool credentials = false) {
    auto op = install_network_controls_or_close(*state, credentials);
    return runtime::block_on(rt, std::move(op));
  }
  std::size_t browser_level_auto_attach() const {
    return std::ranges::count_if(commands("Target.setAutoAttach"),
                                 [](const Json& command) { return !command.contains("sessionId"); });
  }
};

TEST_F(NetworkInstallPeerTest, EverySessionOnceAndAutoAttachOncePerBrowser) {
  state->browser->pages = {{"T1", "S1", "http://a.test/"}, {"T2", "S1", "http://a.test/"}, {"T3", "S3", "http://c.test/"}};
  EXPECT_EQ(network_control_session_ids(*state->browser), (std::vector<std::string>{"S1", "S3"}));

  ASSERT_TRUE(install());  // neither filter nor credentials: nothing at all
  EXPECT_TRUE(peer.received().empty());

  ASSERT_TRUE(install(true));  // credentials alone: interception asking for challenges, no script
  EXPECT_EQ(browser_level_auto_attach(), 1u);
  auto fetches = commands("Fetch.enable");
  ASSERT_EQ(fetches.size(), 2u);
  EXPECT_EQ(fetches[0]["params"], (Json{{"handleAuthRequests", true}, {"patterns", {{{"urlPattern", "*"}}}}}));
  EXPECT_TRUE(commands("Page.addScriptToEvaluateOnNewDocument").empty());
  EXPECT_TRUE(commands("Page.navigate").empty());

  set_filter("a.test");
  ASSERT_TRUE(install());
  EXPECT_EQ(browser_level_auto_attach(), 1u);  // not again for the same browser
  EXPECT_EQ(commands("Fetch.enable").back()["params"], (Json{{"patterns", {{{"urlPattern", "*"}}}}}));
  EXPECT_EQ(commands("Page.addScriptToEvaluateOnNewDocument").size(), 2u);
  auto blanked = commands("Page.navigate");  // the page on c.test
  ASSERT_EQ(blanked.size(), 1u);
  EXPECT_EQ(blanked[0]["sessionId"], "S3");
  EXPECT_EQ(blanked[0]["params"], (Json{{"url", "about:blank"}}));
}

TEST_F(NetworkInstallPeerTest, AFailingInstallationClosesTheBrowser) {
  struct Case {
    const char* failing_method;
    std::string message;
  } cases[] = {
      {"Target.setAutoAttach", "CDP error (Target.setAutoAttach): refused"},
      {"Runtime.evaluate", "Failed to apply domain filter to the current execution context: TypeError: frozen"},
      {"Fetch.enable", "CDP error (Fetch.enable): refused"},
  };
  for (const auto& c : cases) {
    peer.on_command([&](const Json& command, const std::string&) -> std::vector<std::string> {
      std::uint64_t id = command.value("id", 0);
      if (command.value("method", "") != c.failing_method) return {FakeCdpPeer::reply(id)};
      if (std::string_view(c.failing_method) == "Runtime.evaluate")
        return {FakeCdpPeer::reply(
            id, {{"exceptionDetails", {{"text", "Uncaught"}, {"exception", {{"description", "TypeError: frozen"}}}}}})};
      return {FakeCdpPeer::error_reply(id, "refused")};
    });
    auto connect = cdp::CdpClient::connect_with_headers(rt.executor(), peer.ws_url());
    auto client = runtime::block_on(rt, std::move(connect));
    ASSERT_TRUE(client) << client.error();
    state->browser.emplace(rt, peer.ws_url(), *client);
    state->browser->pages = {{"T1", "S1", "about:blank"}};
    set_filter("a.test");
    auto installed = install();
    ASSERT_FALSE(installed) << c.failing_method;
    EXPECT_EQ(installed.error(), "Failed to install browser network controls: " + c.message);
    EXPECT_FALSE(state->browser);
    EXPECT_FALSE(state->network_controls_installed);
  }
  auto missing = install();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "Failed to install browser network controls: Browser is not available for network control installation");
}

class NetworkInstallBrowserTest : public task_tests::ChromiumStateTest {
 protected:
  void set_filter(std::string joined) {
    auto write = state->domain_filter->lock.write();
    auto guard = runtime::block_on(rt, std::move(write));
    state->domain_filter->value.emplace(joined);
  }
  Result<Json> navigate(std::string url) {
    auto op = state->browser->navigate(std::move(url), browser::WaitUntil::Load);
    return runtime::block_on(rt, std::move(op));
  }
  std::string location() {
    auto read = page_command("Runtime.evaluate", {{"expression", "location.href"}, {"returnByValue", true}});
    return read ? (*read)["result"].value("value", "") : read.error();
  }
};

TEST_F(NetworkInstallBrowserTest, APageOnARefusedHostGoesBlankWhenTheFilterComes) {
  start();
  corvane::testing::FixtureServer server;
  server.route("/page", [](const FixtureRequest&) { return FixtureResponse::html("<p>here</p>"); });
  ASSERT_TRUE(navigate(server.url("/page")));
  set_filter("allowed.test");  // 127.0.0.1 is not on the list
  auto op = install_network_controls_or_close(*state, false);
  auto installed = runtime::block_on(rt, std::move(op));
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_TRUE(task_tests::eventually([&] { return location() == "about:blank"; })) << location();
}

TEST_F(NetworkInstallBrowserTest, AFilterScriptThatThrowsLeavesNoBrowser) {
  start();
  corvane::testing::FixtureServer server;
  // A page that pins its own fetch: the filter cannot replace it.
  server.route("/pinned", [](const FixtureRequest&) {
    return FixtureResponse::html(
        "<script>Object.defineProperty(window, 'fetch', {value: window.fetch, writable: false});</script>");
  });
  ASSERT_TRUE(navigate(server.url("/pinned")));
  set_filter("127.0.0.1");
  auto op = install_network_controls_or_close(*state, false);
  auto installed = runtime::block_on(rt, std::move(op));
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().rfind("Failed to install browser network controls: Failed to apply domain filter to the "
                                    "current execution context: TypeError",
                                    0),
            0u)
      << installed.error();
  EXPECT_FALSE(state->browser);
}

}  // namespace
}  // namespace corvane::actions
