// The session setup record: what counts as pending and how init scripts are
// numbered. Its replay on a real page is in the launch command tests.

#include <gtest/gtest.h>

#include "cli/src/native/actions/launch/session_setup.hpp"
#include "cli/src/native/actions/state.hpp"
#include "cli/src/runtime/runtime.hpp"

namespace corvane::actions {
namespace {

TEST(SessionSetup, FromLaunchOptions) {
  cdp::LaunchOptions options;
  auto empty = SessionSetup::from_launch_options(options);
  EXPECT_FALSE(empty.user_agent);
  EXPECT_FALSE(empty.emulated_media);

  options.user_agent = "UA/1";
  options.color_scheme = "dark";
  auto setup = SessionSetup::from_launch_options(options);
  EXPECT_EQ(setup.user_agent, "UA/1");
  ASSERT_TRUE(setup.emulated_media);
  EXPECT_FALSE(setup.emulated_media->media);
  EXPECT_EQ(setup.emulated_media->features,
            (std::vector<std::pair<std::string, std::string>>{{"prefers-color-scheme", "dark"}}));
}

TEST(SessionSetup, InitScriptIdentifiersCountFromOneAfterEachReset) {
  SessionSetup setup;
  EXPECT_EQ(setup.register_init_script("a()", "S1", "b1"), "init-script-1");
  EXPECT_EQ(setup.register_init_script("b()", "S1", "b2"), "init-script-2");
  EXPECT_EQ(setup.init_scripts[1].session_identifiers, (std::map<std::string, std::string>{{"S1", "b2"}}));
  setup = SessionSetup{};
  EXPECT_EQ(setup.register_init_script("c()", "S2", ""), "init-script-1");
}

TEST(SessionSetup, Pending) {
  runtime::Runtime rt{{.worker_threads = 1, .blocking_threads = 1}};
  auto state = DaemonState::create();
  auto pending = [&] { return runtime::block_on(rt, session_setup_pending(*state)); };
  using Change = void (*)(DaemonState&);
  struct Case {
    const char* name;
    Change change;
    bool expected;
  };
  const Case cases[] = {
      {"fresh", [](DaemonState&) {}, false},
      {"offline false", [](DaemonState& s) { s.session_setup.offline = false; }, false},
      {"empty headers", [](DaemonState& s) { s.session_setup.extra_headers.emplace(); }, false},
      {"offline true", [](DaemonState& s) { s.session_setup.offline = true; }, true},
      {"headers", [](DaemonState& s) { s.session_setup.extra_headers = {{{"X-A", "1"}}}; }, true},
      {"user agent", [](DaemonState& s) { s.session_setup.user_agent = "UA"; }, true},
      {"time zone", [](DaemonState& s) { s.session_setup.timezone_id = "Asia/Tokyo"; }, true},
      {"locale", [](DaemonState& s) { s.session_setup.locale = "de-DE"; }, true},
      {"geolocation", [](DaemonState& s) { s.session_setup.geolocation = Geolocation{1, 2, std::nullopt}; }, true},
      {"media", [](DaemonState& s) { s.session_setup.emulated_media = EmulatedMedia{"print", {}}; }, true},
      {"init script", [](DaemonState& s) { (void)s.session_setup.register_init_script("x", "S", "i"); }, true},
      {"origin headers", [](DaemonState& s) { s.origin_headers->value["https://a.test"]["X-A"] = "1"; }, true},
  };
  for (const auto& c : cases) {
    state->session_setup = SessionSetup{};
    state->origin_headers->value.clear();
    c.change(*state);
    EXPECT_EQ(pending(), c.expected) << c.name;
  }
}

TEST(SessionSetup, ReplayWithoutBrowserFails) {
  runtime::Runtime rt{{.worker_threads = 1, .blocking_threads = 1}};
  auto state = DaemonState::create();
  auto replayed = runtime::block_on(rt, apply_session_setup(*state, "S1"));
  ASSERT_FALSE(replayed);
  EXPECT_EQ(replayed.error(), "Browser not launched");
}

}  // namespace
}  // namespace corvane::actions
