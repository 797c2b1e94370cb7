/*
 * Checks the keys of each credential command and hands the values to the vault functions, whose
 * result becomes the answer unchanged. The handlers are coroutines only in form: none of them
 * awaits anything.
 */
#include "cli/src/native/actions/auth/credential_commands.hpp"

#include <array>
#include <optional>

#include <fmt/format.h>

#include "cli/src/native/auth/credentials.hpp"
#include "cli/src/native/actions/interaction/command_values.hpp"

namespace corvane::actions {

namespace {

using json::Json;
using json::text_member;

// The fixed length lets a caller unpack the values by structured binding; a different number of
// names does not compile.
template <std::size_t N>
using Texts = std::array<std::string, N>;

// The required text keys, in order; the first missing one fails.
template <std::size_t N>
Result<Texts<N>> required(const Json& command, std::array<std::string_view, N> keys) {
  // Holds copies, so the handlers can move the values on without touching the command.
  Texts<N> values;
  for (std::size_t i = 0; i < N; ++i) {
    const auto* value = text_member(command, keys[i]);
    if (!value) return fail(fmt::format("Missing '{}'", keys[i]));
    values[i] = *value;
  }
  return values;
}

Result<std::string> required_name(const Json& command) {
  // The count is spelled out because it cannot be deduced from a braced list.
  auto name = required<1>(command, {"name"});
  if (!name) return fail(std::move(name.error()));
  return std::move((*name)[0]);
}

}  // namespace

boost::asio::awaitable<Result<Json>> handle_auth_save(const Json& command) {
  auto keys = required<4>(command, {"name", "url", "username", "password"});
  if (!keys) co_return fail(std::move(keys.error()));
  // The names must follow the order of the keys above. All are strings, so a swapped pair would
  // compile and store the wrong value.
  auto& [name, url, username, password] = *keys;
  // The selectors are optional, so an absent one is passed on as empty and does not fail the
  // command.
  co_return auth::auth_save(std::move(name), std::move(url), std::move(username), std::move(password),
                            {.username = text_key(command, "usernameSelector"),
                             .password = text_key(command, "passwordSelector"),
                             .submit = text_key(command, "submitSelector")});
}

boost::asio::awaitable<Result<Json>> handle_credentials_set(const Json& command) {
  auto keys = required<3>(command, {"name", "username", "password"});
  if (!keys) co_return fail(std::move(keys.error()));
  auto& [name, username, password] = *keys;
  // Unlike in auth_save, `url` may be missing here.
  co_return auth::credentials_set(std::move(name), std::move(username), std::move(password),
                                  text_key(command, "url"));
}

boost::asio::awaitable<Result<Json>> handle_auth_show(const Json& command) {
  auto name = required_name(command);
  if (!name) co_return fail(std::move(name.error()));
  co_return auth::auth_show(*name);
}

boost::asio::awaitable<Result<Json>> handle_credentials_get(const Json& command) {
  auto name = required_name(command);
  if (!name) co_return fail(std::move(name.error()));
  co_return auth::credentials_get(*name);
}

boost::asio::awaitable<Result<Json>> handle_credentials_list() { co_return auth::credentials_list(); }

boost::asio::awaitable<Result<Json>> handle_credentials_delete(const Json& command) {
  auto name = required_name(command);
  if (!name) co_return fail(std::move(name.error()));
  co_return auth::credentials_delete(*name);
}

}  // namespace corvane::actions
