// The close command without a browser: it answers, resets what belongs to
// the browser session and keeps what belongs to the engine session.

#include <gtest/gtest.h>

#include "cli/src/native/actions/launch/close.hpp"
#include "cli/src/runtime/runtime.hpp"
#include "tests/support/scoped_env.hpp"

namespace corvane::actions {
namespace {

TEST(Close, WithoutBrowserAnswersAndResetsTheBrowserSession) {
  testing::ScratchDir dir;
  testing::ScopedEnv env("CORVANE_SOCKET_DIR", dir.path().string());
  runtime::Runtime rt{{.worker_threads = 1, .blocking_threads = 1}};
  auto state = DaemonState::create();
  state->origin_headers->value["https://a.test"]["X-A"] = "1";
  state->session_setup.timezone_id = "Asia/Tokyo";
  (void)state->session_setup.register_init_script("x", "S", "i");
  state->launch_hash = 42;
  state->webdriver_mode = true;
  state->mouse_x = 3;
  state->http_credentials->value = HttpCredentials{"u", "p"};

  for (int round = 0; round < 2; ++round) {
    auto closed = runtime::block_on(rt, handle_close(*state));
    ASSERT_TRUE(closed) << closed.error();
    EXPECT_EQ((*closed)["closed"], true);
    EXPECT_EQ((*closed)["restoreStatus"], state->restore_status);
    EXPECT_EQ((*closed)["saveStatus"], state->save_status);
    EXPECT_FALSE(closed->contains("saveError") && closed->contains("statePath"));
  }
  EXPECT_TRUE(state->origin_headers->value.empty());
  EXPECT_FALSE(state->session_setup.timezone_id);
  EXPECT_TRUE(state->session_setup.init_scripts.empty());
  EXPECT_EQ(state->session_setup.init_script_counter, 0u);
  EXPECT_FALSE(state->launch_hash);
  EXPECT_FALSE(state->webdriver_mode);
  EXPECT_EQ(state->mouse_x, 0);
  EXPECT_TRUE(state->http_credentials->value);  // survives a close
}

}  // namespace
}  // namespace corvane::actions
