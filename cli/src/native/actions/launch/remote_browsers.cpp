#include "cli/src/native/actions/launch/remote_browsers.hpp"

#include <fmt/format.h>

namespace corvane::actions {

boost::asio::awaitable<Result<ProviderConnection>> connect_provider_with_plugins_and_options(
    std::string provider, plugins::PluginList plugins, json::Json options) {
  if (plugins::find_plugin(plugins, provider))
    co_return fail(fmt::format("Provider plugin '{}' is not available in this build", provider));
  co_return fail(fmt::format("Browser provider '{}' is not available in this build", provider));
}

std::optional<cdp::HandshakeHeaders> take_agentcore_ws_headers() { return std::nullopt; }

boost::asio::awaitable<void> close_provider_session_with_plugins(ProviderSession session,
                                                                 plugins::PluginList plugins) {
  co_return;
}

boost::asio::awaitable<Result<json::Json>> launch_webdriver_backend(const json::Json& command, DaemonState& state,
                                                                    std::string provider) {
  co_return fail(fmt::format("The {} WebDriver backend is not available in this build",
                             provider == "ios" ? "iOS" : "Safari"));
}

}  // namespace corvane::actions
