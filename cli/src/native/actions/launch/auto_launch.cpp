#include "cli/src/native/actions/launch/auto_launch.hpp"

#include <fmt/format.h>

#include "cli/src/util/env.hpp"

namespace corvane::actions {

cdp::LaunchOptions launch_options_from_env() {
  cdp::LaunchOptions options;
  options.webmcp = !env::flag_yes("CORVANE_NO_WEBMCP");
  return options;
}

boost::asio::awaitable<Result<void>> auto_launch(DaemonState& state, const plugins::PluginList& plugins) {
  if (!state.runtime) co_return fail("the engine has no runtime to launch a browser on");
  runtime::Runtime& rt = *state.runtime;
  Result<browser::BrowserManager> manager = fail("");
  if (auto endpoint = env::get_non_empty("CORVANE_CDP")) {
    manager = co_await browser::BrowserManager::connect_cdp_inner(rt, *endpoint, std::nullopt, false);
  } else if (env::present("CORVANE_AUTO_CONNECT")) {
    manager = co_await browser::BrowserManager::connect_auto(rt);
  } else if (auto provider = env::get_non_empty("CORVANE_PROVIDER")) {
    co_return fail(fmt::format("Browser provider '{}' is not available", *provider));
  } else {
    manager = co_await browser::BrowserManager::launch(rt, launch_options_from_env(), state.engine);
  }
  if (!manager) co_return fail(std::move(manager.error()));
  manager->set_pin_tab(state.pin_tab);
  state.browser.emplace(std::move(*manager));
  state.subscribe_to_browser_events();
  co_return Result<void>{};
}

}  // namespace corvane::actions
