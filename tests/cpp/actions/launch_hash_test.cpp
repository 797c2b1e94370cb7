// Launch identity, the launch hash and the reuse of a running browser.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/src/ca_bundle/ca_bundle.hpp"
#include "cli/src/native/actions/launch/launch_hash.hpp"
#include "cli/src/native/actions/state.hpp"
#include "cli/src/runtime/runtime.hpp"
#include "tests/support/chromium_args.hpp"

namespace corvane::actions {
namespace {

using json::Json;

// The order of precedence is URL, port, auto-connect, provider, local. The first row sets all four
// sources and the URL wins; the later rows take them away in turn. The port becomes text and the
// provider name lower case.
TEST(LaunchIdentity, FirstMatchWins) {
  struct Case {
    std::optional<std::string> cdp_url;
    std::optional<std::uint64_t> cdp_port;
    bool auto_connect;
    std::optional<std::string> provider;
    LaunchIdentity expected;
  };
  const std::vector<Case> cases = {
      {"ws://127.0.0.1:9222/", 9222, true, "x", {"cdp-url", "ws://127.0.0.1:9222/"}},
      {std::nullopt, 9222, true, "x", {"cdp-port", "9222"}},
      {std::nullopt, std::nullopt, true, "x", {"auto-connect", std::nullopt}},
      {std::nullopt, std::nullopt, false, std::nullopt, {"local", std::nullopt}},
      {std::nullopt, std::nullopt, false, "BrowserBase", {"provider", "browserbase"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected.kind);
    EXPECT_EQ(launch_connection_identity(c.cdp_url, c.cdp_port, c.auto_connect, c.provider), c.expected);
    // External means anything but "local", so both functions must agree on the same four inputs.
    EXPECT_EQ(launch_connection_is_external(c.cdp_url, c.cdp_port, c.auto_connect, c.provider),
              c.expected.kind != "local");
  }
}

// Returns a new value each time, so a case can change its copy without touching the next one. The
// two arguments are there for the reordering and joining cases.
cdp::LaunchOptions base_options() {
  cdp::LaunchOptions options;
  options.args = {"--a", "--b"};
  options.user_agent = "UA";
  return options;
}

// Holds one allowed domain and no enabled feature, which lets a case move the same text from one
// list to the other.
LaunchHashInputs base_inputs() {
  LaunchHashInputs inputs;
  inputs.allowed_domains = {"a.test"};
  inputs.engine = "chrome";
  inputs.identity = {"local", std::nullopt};
  return inputs;
}

TEST(LaunchHash, SameLaunchSameHashAndWhatCounts) {
  const std::uint64_t base = launch_hash(base_options(), base_inputs());
  // Both sides are built separately, so equal content must give an equal hash.
  EXPECT_EQ(launch_hash(base_options(), base_inputs()), base);

  using Change = std::function<void(cdp::LaunchOptions&, LaunchHashInputs&)>;
  struct Case {
    const char* name;
    Change change;
    bool relaunches;
  };
  CaBundle ca;
  // One byte that differs from the default is enough for the fingerprint case. The path-only case
  // at the end of the table is its counterpart: the hash follows the fingerprint and not the path.
  ca.fingerprint[0] = 1;
  // The true rows must change the hash, the false rows must leave it alone. Several guard field
  // boundaries: "--a", "--b" may not hash like "--a--b", an empty extension list differs from
  // none, and an empty identity detail differs from a missing one.
  const std::vector<Case> cases = {
      {"another argument", [](auto& o, auto&) { o.args.push_back("--c"); }, true},
      {"arguments reordered", [](auto& o, auto&) { o.args = {"--b", "--a"}; }, true},
      {"arguments joined differently", [](auto& o, auto&) { o.args = {"--a--b"}; }, true},
      {"user agent", [](auto& o, auto&) { o.user_agent = "Other"; }, true},
      {"headed", [](auto& o, auto&) { o.headless = false; }, true},
      {"an empty extension list", [](auto& o, auto&) { o.extensions.emplace(); }, true},
      {"proxy password", [](auto& o, auto&) { o.proxy_password = "p"; }, true},
      {"CA fingerprint", [&](auto& o, auto&) { o.ca_bundle = ca; }, true},
      {"WebMCP off", [](auto& o, auto&) { o.webmcp = false; }, true},
      {"engine unnamed", [](auto&, auto& in) { in.engine.reset(); }, true},
      {"an allowed domain moved to the features",
       [](auto&, auto& in) {
         in.allowed_domains.clear();
         in.enable = {"a.test"};
       },
       true},
      {"plugin init script", [](auto&, auto& in) { in.plugin_init_scripts = {"1"}; }, true},
      {"identity detail", [](auto&, auto& in) { in.identity = {"local", ""}; }, true},
      {"ignoring HTTPS errors", [](auto& o, auto&) { o.ignore_https_errors = true; }, false},
      {"colour scheme", [](auto& o, auto&) { o.color_scheme = "dark"; }, false},
      {"download path", [](auto& o, auto&) { o.download_path = "/dl"; }, false},
      {"storage state", [](auto& o, auto&) { o.storage_state = "s.json"; }, false},
      {"viewport", [](auto& o, auto&) { o.viewport = std::pair<std::uint32_t, std::uint32_t>{800, 600}; }, false},
      {"CA path alone", [](auto& o, auto&) { o.ca_cert = "/other.pem"; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto options = base_options();
    auto inputs = base_inputs();
    c.change(options, inputs);
    // Tests both directions: a field that stops counting fails a true row, and one that starts to
    // count fails a false row.
    EXPECT_EQ(launch_hash(options, inputs) != base, c.relaunches);
  }
}

TEST(LaunchHash, ProviderCaseAndUrlSlash) {
  auto hash_of = [](LaunchIdentity identity) {
    auto inputs = base_inputs();
    inputs.identity = std::move(identity);
    return launch_hash(base_options(), inputs);
  };
  // The provider name is lowered when the identity is built, so spelling it differently does not
  // cost a relaunch.
  EXPECT_EQ(hash_of(launch_connection_identity({}, {}, false, "Browserbase")),
            hash_of(launch_connection_identity({}, {}, false, "browserbase")));
  // The URL is taken as written. One trailing slash makes it another identity, even if both forms
  // reach the same browser.
  EXPECT_NE(hash_of(launch_connection_identity("ws://127.0.0.1:1/x", {}, false, {})),
            hash_of(launch_connection_identity("ws://127.0.0.1:1/x/", {}, false, {})));
}

TEST(BrowserMetadata, FromVersionProduct) {
  struct Case {
    Json version;
    std::optional<Json> expected;
  };
  // The product is split at the first slash, so "A/1/2" gives the name A and the version 1/2.
  // Without a slash the version is empty. A product that is missing or not a string gives no
  // metadata at all.
  const std::vector<Case> cases = {
      {{{"product", "Chrome/120.0.1"}}, Json{{"name", "Chrome"}, {"version", "120.0.1"}}},
      {{{"product", "A/1/2"}}, Json{{"name", "A"}, {"version", "1/2"}}},
      {{{"product", "Headless"}}, Json{{"name", "Headless"}, {"version", ""}}},
      {{{"product", 3}}, std::nullopt},
      {Json::object(), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version.dump());
    EXPECT_EQ(browser_metadata_from_version(c.version), c.expected);
  }
}

// Reuse against a real launched Chromium: only a live browser of the same
// kind and hash serves a launch.
TEST(BrowserReuse, OnlyTheSameLaunchOfALiveBrowser) {
  runtime::Runtime rt{{.worker_threads = 2, .blocking_threads = 2}};
  auto state = DaemonState::create();
  state->runtime = &rt;
  // The state's own hash stays out of the arguments, so the checks below can vary the request and
  // the stored side separately.
  auto reuse = [&](bool external, std::uint64_t hash, bool storage_state) {
    return runtime::block_on(rt, can_reuse_browser(*state, external, hash, storage_state));
  };
  EXPECT_FALSE(reuse(false, 1, false));  // no browser

  cdp::LaunchOptions options;
  options.executable_path = "/usr/bin/chromium";
  options.args = corvane::testing::kChromiumTestArgs;
  auto manager = runtime::block_on(rt, browser::BrowserManager::launch(rt, options, "chrome"));
  ASSERT_TRUE(manager) << manager.error();
  // The state takes over the browser, but launch_hash is still unset. A running browser alone is
  // not enough for reuse.
  state->browser.emplace(std::move(*manager));
  EXPECT_FALSE(reuse(false, 7, false));  // no stored hash
  state->launch_hash = 7;

  // The one case in which everything fits: local launch, equal hash, no storage state. The next
  // three each change one argument.
  EXPECT_TRUE(reuse(false, 7, false));
  EXPECT_FALSE(reuse(true, 7, false));   // a launched browser serves only local launches
  EXPECT_FALSE(reuse(false, 8, false));  // another hash
  EXPECT_FALSE(reuse(false, 7, true));   // a local launch with storage state starts afresh

  runtime::block_on(rt, state->browser->close_with_timeout(std::chrono::milliseconds(5000)));
  // The stored hash is still 7 and the request is the one that succeeded before, so only the ended
  // process can explain the refusal.
  EXPECT_FALSE(reuse(false, 7, false));  // its process has ended
  // The state points to rt, so it is dropped while the runtime still exists.
  state.reset();
}

}  // namespace
}  // namespace corvane::actions
