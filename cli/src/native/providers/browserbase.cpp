/*
 * Creates a session with one POST and turns the reply into a connection whose session id later
 * drives the release. Both directions read the API key from the environment at the time of the
 * call, so a close needs the variable to be still set. A reply without an address fails the
 * connect, after releasing the session if its id is known.
 */
#include "cli/src/native/providers/browserbase.hpp"

#include "cli/src/native/providers/cloud_request.hpp"
#include "cli/src/native/providers/settings.hpp"

namespace corvane::providers {

namespace {

constexpr std::string_view kService = "Browserbase";

std::string api_base() { return service_base_url("CORVANE_BROWSERBASE_BASE_URL", "https://api.browserbase.com"); }

}  // namespace

boost::asio::awaitable<Result<ProviderConnection>> connect_browserbase() {
  auto key = setting("BROWSERBASE_API_KEY");
  if (!key) co_return fail("BROWSERBASE_API_KEY environment variable is not set");
  http::Request request;
  request.method = "POST";
  request.url = api_base() + "/v1/sessions";
  request.headers = {{"content-type", "application/json"}, {"x-bb-api-key", *key}};
  request.body = "{}";
  auto sending = request_json(kService, std::move(request));
  auto reply = co_await std::move(sending);
  if (!reply) co_return fail(std::move(reply.error()));

  auto id = id_text(json::member(*reply, "id"));
  const std::string* connect_url = json::text_member(*reply, "connectUrl");
  if (!connect_url) {
    // The session already exists remotely at this point, and the caller gets only an error with no
    // handle, so it is released here.
    if (id) {
      auto release = close_browserbase(*id);
      co_await std::move(release);
    }
    co_return fail("Browserbase response missing connectUrl");
  }
  ProviderConnection connection;
  connection.ws_url = *connect_url;
  // A reply without a usable id still connects; the empty id makes `close_browserbase` return
  // without sending anything.
  connection.session = ProviderSession{"browserbase", id.value_or("")};
  co_return connection;
}

boost::asio::awaitable<void> close_browserbase(std::string session_id) {
  auto key = setting("BROWSERBASE_API_KEY");
  if (!key || session_id.empty()) co_return;
  http::Request request;
  request.method = "POST";
  request.url = api_base() + "/v1/sessions/" + percent_encode(session_id);
  request.headers = {{"Content-Type", "application/json"}, {"X-BB-API-Key", *key}};
  request.body = R"({"status":"REQUEST_RELEASE"})";
  auto release = send_release(std::move(request));
  co_await std::move(release);
}

}  // namespace corvane::providers
