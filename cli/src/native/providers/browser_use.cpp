/*
 * Puts the percent-encoded API key into the WebSocket address without any network call; the
 * connection carries no session, so there is nothing to release at close.
 */
#include "cli/src/native/providers/browser_use.hpp"

#include "cli/src/native/providers/settings.hpp"

namespace corvane::providers {

Result<ProviderConnection> connect_browser_use() {
  auto key = setting("BROWSER_USE_API_KEY");
  if (!key) return fail("BROWSER_USE_API_KEY environment variable is not set");
  ProviderConnection connection;
  connection.ws_url = service_base_url("CORVANE_BROWSER_USE_CONNECT_URL", "wss://connect.browser-use.com") +
                      "?apiKey=" + percent_encode(*key);
  return connection;
}

}  // namespace corvane::providers
