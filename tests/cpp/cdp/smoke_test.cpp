/*
 * Follows one path from a started Chromium through a connected client to a single
 * Browser.getVersion reply, and stops at the first step that fails.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "tests/cpp/cdp/client_test_helpers.hpp"
#include "tests/support/test_chromium.hpp"

namespace corvane::cdp::test {
namespace {

TEST(Smoke, ConnectsToChromium) {
  runtime::Runtime rt;
  auto chromium = corvane::testing::TestChromium::start();
  ASSERT_TRUE(chromium) << chromium.error();
  auto client = connect(rt, (*chromium)->ws_url());
  auto version = run(rt, client->send_command_no_params("Browser.getVersion"));
  ASSERT_TRUE(version) << version.error();
  // Both keys must exist before the print below turns them into strings; a miss stops here and
  // dumps the whole reply.
  ASSERT_TRUE(version->contains("product") && version->contains("protocolVersion")) << version->dump();
  fmt::print("Connected to {} (DevTools protocol {}) at {}\n", (*version)["product"].get<std::string>(),
             (*version)["protocolVersion"].get<std::string>(), (*chromium)->ws_url());
  run(rt, done(client->close()));
}

}  // namespace
}  // namespace corvane::cdp::test
