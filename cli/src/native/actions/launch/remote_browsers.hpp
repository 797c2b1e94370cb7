#pragma once
// Browsers the engine does not start itself: cloud providers and provider
// plugins (a remote DevTools endpoint). Provider names are dispatched here to
// the built-in cloud providers (providers/) or the plugins; Safari and iOS go
// through `launch_webdriver_backend` (defined with the WebDriver launch).

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "cli/src/native/cdp/client.hpp"
#include "cli/src/native/providers/provider_connection.hpp"
#include "cli/src/plugins/plugins.hpp"
#include "cli/src/util/json.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::runtime { class Runtime; }

namespace corvane::actions {

struct DaemonState;

using providers::ProviderConnection;
using providers::ProviderSession;

// A remote browser for the engine session `session` from the built-in
// provider of that name (any letter case) or else the plugin of exactly that
// name that provides browsers; `options` overrides the provider's
// environment defaults.
boost::asio::awaitable<Result<ProviderConnection>> connect_provider_with_plugins_and_options(
    runtime::Runtime& runtime, std::string session, std::string provider, plugins::PluginList plugins,
    json::Json options);
// The "browser.launch" request: {launchOptions, provider, session}, the
// launch options from CORVANE_HEADED, CORVANE_ENGINE, CORVANE_USER_AGENT and
// CORVANE_COLOR_SCHEME with the members of `options` over them.
json::Json provider_plugin_launch_request(std::string_view provider, std::string_view session,
                                          const json::Json& options);
// The extra handshake headers the connection carries (AgentCore's signed
// upgrade), taken out of it.
std::optional<cdp::HandshakeHeaders> take_agentcore_ws_headers(ProviderConnection& connection);
// Ends a remote session; every failure is swallowed.
boost::asio::awaitable<void> close_provider_session_with_plugins(runtime::Runtime& runtime, ProviderSession session,
                                                                 plugins::PluginList plugins);
// Set, valid UTF-8 and none of "", "false", "no", "0" in any letter case.
bool env_var_is_truthy(const char* name);

// "safari" or "ios": a WebDriver session; the launch answer's data.
boost::asio::awaitable<Result<json::Json>> launch_webdriver_backend(const json::Json& command, DaemonState& state,
                                                                    std::string provider);

}  // namespace corvane::actions
