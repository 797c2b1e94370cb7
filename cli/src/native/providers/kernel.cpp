/*
 * Creates a browser with one POST built from the environment and looks for its address and id
 * under several alternative key names. Creation may go out without an API key, but deletion needs
 * one. The endpoint is read again at close, so it must still point to the same service for the
 * delete to reach the browser.
 */
#include "cli/src/native/providers/kernel.hpp"

#include <array>

#include <fmt/format.h>

#include "cli/src/native/providers/cloud_request.hpp"
#include "cli/src/native/providers/settings.hpp"

namespace corvane::providers {

namespace {

// The order is the priority: when a reply holds several of these keys, the leftmost is used.
constexpr std::array<std::string_view, 5> kUrlKeys = {"cdp_ws_url", "connectUrl", "connect_url", "cdpUrl", "cdp_url"};
constexpr std::array<std::string_view, 2> kIdKeys = {"session_id", "id"};

std::string endpoint() {
  // The string is copied out before the temporary setting, which the trimmed view points into, is
  // destroyed at the end of the statement.
  return std::string(without_trailing_slashes(setting("KERNEL_ENDPOINT").value_or("https://api.onkernel.com")));
}

// The first of `keys` that the reply holds decides, whatever its value.
template <std::size_t N>
const json::Json* first_present(const json::Json& reply, const std::array<std::string_view, N>& keys) {
  for (auto key : keys)
    if (const json::Json* value = json::member(reply, key)) return value;
  return nullptr;
}

}  // namespace

boost::asio::awaitable<Result<ProviderConnection>> connect_kernel() {
  auto key = setting("KERNEL_API_KEY");
  const std::string base = endpoint();
  json::Json body = json::Json::object();
  body["headless"] = switch_setting("KERNEL_HEADLESS", true);
  body["stealth"] = switch_setting("KERNEL_STEALTH", false);
  body["timeout_seconds"] = u64_setting("KERNEL_TIMEOUT_SECONDS", 300);
  // An empty profile name counts as unset and leaves the field out of the body.
  if (auto profile = setting("KERNEL_PROFILE_NAME"); profile && !profile->empty()) body["profile"] = *profile;

  http::Request request;
  request.method = "POST";
  request.url = base + "/browsers";
  request.headers = {{"Content-Type", "application/json"}};
  if (key) request.headers.emplace_back("Authorization", fmt::format("Bearer {}", *key));
  request.body = json::dump(body);
  auto sending = request_json("Kernel", std::move(request));
  auto reply = co_await std::move(sending);
  if (!reply) co_return fail(std::move(reply.error()));

  auto id = id_text(first_present(*reply, kIdKeys));
  const json::Json* url = first_present(*reply, kUrlKeys);
  if (!url || !url->is_string()) {
    // The caller gets no handle on failure, so the browser just created is deleted here; without
    // an API key `close_kernel` sends nothing and it is left running.
    if (id) {
      auto release = close_kernel(*id);
      co_await std::move(release);
    }
    co_return fail("Kernel response missing cdp_ws_url, connectUrl, connect_url, cdpUrl, or cdp_url");
  }
  ProviderConnection connection;
  connection.ws_url = url->get<std::string>();
  // A missing id becomes an empty one, which `close_kernel` takes as nothing to delete.
  connection.session = ProviderSession{"kernel", id.value_or("")};
  co_return connection;
}

boost::asio::awaitable<void> close_kernel(std::string session_id) {
  auto key = setting("KERNEL_API_KEY");
  if (!key || session_id.empty()) co_return;
  http::Request request;
  request.method = "DELETE";
  request.url = endpoint() + "/browsers/" + percent_encode(session_id);
  request.headers = {{"Authorization", fmt::format("Bearer {}", *key)}};
  auto release = send_release(std::move(request));
  co_await std::move(release);
}

}  // namespace corvane::providers
