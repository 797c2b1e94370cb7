#include "cli/src/native/actions/network/network_settings.hpp"

#include <fmt/format.h>

#include "cli/src/native/actions/tasks/network_controls.hpp"
#include "cli/src/util/base64.hpp"

namespace corvane::actions {

using boost::asio::awaitable;
using json::member;
using json::text_member;

namespace {

using HeaderMap = std::map<std::string, std::string>;

// Sends the headers to the active page and remembers them (none when empty).
awaitable<Result<Json>> apply_extra_headers(DaemonState& state, const std::string& session, HeaderMap headers) {
  auto setting = network::set_extra_headers(*state.browser->client, session, headers);
  if (auto set = co_await std::move(setting); !set) co_return fail(std::move(set.error()));
  if (headers.empty()) state.session_setup.extra_headers.reset();
  else state.session_setup.extra_headers = std::move(headers);
  co_return Json{{"set", true}};
}

}  // namespace

awaitable<Result<Json>> handle_headers(DaemonState& state, const Json& command) {
  auto session = active_page_session(state);
  if (!session) co_return fail(std::move(session.error()));
  const Json* given = member(command, "headers");
  if (!given) co_return fail("Missing 'headers' parameter");
  HeaderMap headers;
  if (given->is_object())
    for (const auto& [name, value] : given->items())
      headers.emplace(name, value.is_string() ? value.get<std::string>() : std::string());
  auto applying = apply_extra_headers(state, *session, std::move(headers));
  co_return co_await std::move(applying);
}

awaitable<Result<Json>> handle_offline(DaemonState& state, const Json& command) {
  auto session = active_page_session(state);
  if (!session) co_return fail(std::move(session.error()));
  const Json* given = member(command, "offline");
  const bool offline = !given || !given->is_boolean() || given->get<bool>();
  auto setting = network::set_offline(*state.browser->client, *session, offline);
  if (auto set = co_await std::move(setting); !set) co_return fail(std::move(set.error()));
  if (offline) state.session_setup.offline = true;
  else state.session_setup.offline.reset();
  co_return Json{{"offline", offline}};
}

awaitable<Result<Json>> handle_http_credentials(DaemonState& state, const Json& command) {
  auto session = active_page_session(state);
  if (!session) co_return fail(std::move(session.error()));
  const auto* username = text_member(command, "username");
  if (!username) co_return fail("Missing 'username' parameter");
  const auto* password = text_member(command, "password");
  if (!password) co_return fail("Missing 'password' parameter");
  HeaderMap headers{{"Authorization", "Basic " + util::encode_base64(fmt::format("{}:{}", *username, *password))}};
  auto applying = apply_extra_headers(state, *session, std::move(headers));
  co_return co_await std::move(applying);
}

}  // namespace corvane::actions
