#pragma once
// Browsers the engine does not start itself: cloud providers and provider
// plugins (a remote DevTools endpoint) and Safari through WebDriver. Provider
// names are dispatched here; the built-in cloud providers and WebDriver are
// not in this build, and their entry points answer that clearly.

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "cli/src/native/cdp/client.hpp"
#include "cli/src/plugins/plugins.hpp"
#include "cli/src/util/json.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::runtime { class Runtime; }

namespace corvane::actions {

struct DaemonState;

// A remote browser session: a built-in provider name or "plugin:{name}", and
// its id (for a plugin: its cleanup value as JSON text).
struct ProviderSession {
  std::string provider;
  std::string session_id;
};

// What a provider hands back for one browser.
struct ProviderConnection {
  std::string ws_url;
  std::optional<ProviderSession> session;
  bool direct_page = false;  // a page-level endpoint, attached without discovery
  std::optional<json::Json> metadata;
  // AgentCore's session id and live-view URL, when it left them.
  std::optional<std::pair<std::string, std::string>> agentcore_session;
};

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
// The signed handshake headers the AgentCore connection prepared, once.
std::optional<cdp::HandshakeHeaders> take_agentcore_ws_headers();
// Ends a remote session; every failure is swallowed.
boost::asio::awaitable<void> close_provider_session_with_plugins(runtime::Runtime& runtime, ProviderSession session,
                                                                 plugins::PluginList plugins);
// Set, valid UTF-8 and none of "", "false", "no", "0" in any letter case.
bool env_var_is_truthy(const char* name);

// "safari" or "ios": a WebDriver session; the launch answer's data.
boost::asio::awaitable<Result<json::Json>> launch_webdriver_backend(const json::Json& command, DaemonState& state,
                                                                    std::string provider);

}  // namespace corvane::actions
