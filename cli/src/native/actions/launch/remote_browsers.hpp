#pragma once
// Browsers the engine does not start itself: cloud providers and provider
// plugins (a remote DevTools endpoint) and Safari through WebDriver. This
// build has none of them; each entry point answers that clearly.

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "cli/src/native/cdp/client.hpp"
#include "cli/src/plugins/plugins.hpp"
#include "cli/src/util/json.hpp"
#include "cli/src/util/result.hpp"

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

// A remote browser from the provider of that name or the plugin that
// provides it; `options` overrides the provider's environment defaults.
boost::asio::awaitable<Result<ProviderConnection>> connect_provider_with_plugins_and_options(
    std::string provider, plugins::PluginList plugins, json::Json options);
// The signed handshake headers the AgentCore connection prepared, once.
std::optional<cdp::HandshakeHeaders> take_agentcore_ws_headers();
// Ends a remote session; every failure is swallowed.
boost::asio::awaitable<void> close_provider_session_with_plugins(ProviderSession session,
                                                                 plugins::PluginList plugins);

// "safari" or "ios": a WebDriver session; the launch answer's data.
boost::asio::awaitable<Result<json::Json>> launch_webdriver_backend(const json::Json& command, DaemonState& state,
                                                                    std::string provider);

}  // namespace corvane::actions
