// Every React command needs a browser.

#include <utility>

#include <gtest/gtest.h>

#include "cli/src/native/actions/react/inspect.hpp"
#include "cli/src/native/actions/react/renders.hpp"
#include "cli/src/native/actions/react/suspense.hpp"
#include "cli/src/native/actions/react/tree.hpp"
#include "cli/src/runtime/runtime.hpp"

namespace corvane::actions {
namespace {

// The state is created without a browser, and the handlers must report that as an error instead of
// failing in some other way.
TEST(ReactCommands, NeedABrowser) {
  runtime::Runtime rt{{.worker_threads = 1, .blocking_threads = 1}};
  auto state = DaemonState::create();
  using Handler = boost::asio::awaitable<Result<Json>> (*)(DaemonState&, const Json&);
  // The handlers share one signature, so plain function pointers are enough to run them through
  // the same check.
  const std::pair<const char*, Handler> handlers[] = {
      {"react_tree", handle_react_tree},
      {"react_inspect", handle_react_inspect},
      {"react_renders_start", handle_react_renders_start},
      {"react_renders_stop", handle_react_renders_stop},
      {"react_suspense", handle_react_suspense},
  };
  for (const auto& [name, handler] : handlers) {
    // One command serves all handlers. It includes a fiberId so that the error cannot be about a
    // missing one.
    auto outcome = runtime::block_on(rt, handler(*state, Json{{"json", true}, {"fiberId", 1}}));
    ASSERT_FALSE(outcome) << name;
    EXPECT_EQ(outcome.error(), "Browser not launched") << name;
  }
}

}  // namespace
}  // namespace corvane::actions
