/*
 * Checks the settings, creates a session with one POST and keeps the stop address from the reply
 * as the session handle. Closing sends a DELETE to that address and reads no settings, so it works
 * without the key variable. Both addresses are required for a connect to succeed.
 */
#include "cli/src/native/providers/browserless.hpp"

#include <fmt/format.h>

#include "cli/src/native/providers/cloud_request.hpp"
#include "cli/src/native/providers/settings.hpp"
#include "cli/src/util/url.hpp"

namespace corvane::providers {

boost::asio::awaitable<Result<ProviderConnection>> connect_browserless() {
  auto key = setting("BROWSERLESS_API_KEY");
  if (!key) co_return fail("BROWSERLESS_API_KEY environment variable is not set");
  const std::string api_url = setting("BROWSERLESS_API_URL").value_or("https://production-sfo.browserless.io");
  const std::string browser = setting("BROWSERLESS_BROWSER_TYPE").value_or("chromium");
  // The browser type is checked before any request, so a wrong value creates no remote session.
  // The comparison is exact: "Chrome" is rejected.
  if (browser != "chromium" && browser != "chrome")
    co_return fail(fmt::format("BROWSERLESS_BROWSER_TYPE \"{}\" is not supported. Only {} are allowed.", browser,
                               "chromium, chrome"));
  json::Json body = json::Json::object();
  body["browser"] = browser;
  // An unset or unparsable TTL falls back to 300000, while a set stealth variable other than "1"
  // or "true" turns stealth off.
  body["ttl"] = u64_setting("BROWSERLESS_TTL", 300000);
  body["stealth"] = switch_setting("BROWSERLESS_STEALTH", true);

  http::Request request;
  request.method = "POST";
  request.url = fmt::format("{}/session?token={}", without_trailing_slashes(api_url), url::form_encode(*key));
  request.headers = {{"Content-Type", "application/json"}};
  request.body = json::dump(body);
  auto sending = request_json("Browserless", std::move(request));
  auto reply = co_await std::move(sending);
  if (!reply) co_return fail(std::move(reply.error()));

  const std::string* connect_url = json::text_member(*reply, "connect");
  const std::string* stop_url = json::text_member(*reply, "stop");
  if (!connect_url || !stop_url) {
    // With a stop address but no connect address, the new session is ended here, because the
    // caller receives no handle to do it later.
    if (stop_url) {
      auto release = close_browserless(*stop_url);
      co_await std::move(release);
    }
    co_return fail(connect_url ? "Browserless response missing 'stop' URL" : "Browserless response missing 'connect' URL");
  }
  ProviderConnection connection;
  connection.ws_url = *connect_url;
  connection.session = ProviderSession{"browserless", *stop_url};
  co_return connection;
}

boost::asio::awaitable<void> close_browserless(std::string stop_url) {
  // An empty handle names no session, so no request is sent.
  if (stop_url.empty()) co_return;
  http::Request request;
  request.method = "DELETE";
  request.url = std::move(stop_url);
  auto release = send_release(std::move(request));
  co_await std::move(release);
}

}  // namespace corvane::providers
