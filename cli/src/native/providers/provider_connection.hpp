#pragma once
// What a browser provider hands back: the remote browser's DevTools address
// and, when there is one, the remote session to release at close.

#include <optional>
#include <string>
#include <utility>

#include "cli/src/util/http.hpp"
#include "cli/src/util/json.hpp"

namespace corvane::providers {

// A remote browser session: a built-in provider name or "plugin:{name}", and
// its release handle (for a plugin: its cleanup value as JSON text; for
// AgentCore: the session with its browser and region as JSON text).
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
  // Extra headers of the DevTools WebSocket handshake (AgentCore's signed upgrade).
  std::optional<http::Headers> ws_headers;
  // AgentCore's session id and live-view URL, when it left them.
  std::optional<std::pair<std::string, std::string>> agentcore_session;
};

}  // namespace corvane::providers
