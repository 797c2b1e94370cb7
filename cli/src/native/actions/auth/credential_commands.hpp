#pragma once
// The credential commands: "auth_save", "auth_show", "credentials_set",
// "credentials_get", "credentials_list" / "auth_list" and
// "credentials_delete" / "auth_delete". They need no browser and work on the
// vault's files only; none answers a password.

#include <boost/asio/awaitable.hpp>

#include "cli/src/util/json.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::actions {

// Required keys missing or not text fail with "Missing '{key}'", checked in
// the order name, url, username, password (auth_save) or name, username,
// password (credentials_set).
boost::asio::awaitable<Result<json::Json>> handle_auth_save(const json::Json& command);
boost::asio::awaitable<Result<json::Json>> handle_credentials_set(const json::Json& command);
boost::asio::awaitable<Result<json::Json>> handle_auth_show(const json::Json& command);
boost::asio::awaitable<Result<json::Json>> handle_credentials_get(const json::Json& command);
boost::asio::awaitable<Result<json::Json>> handle_credentials_list();
boost::asio::awaitable<Result<json::Json>> handle_credentials_delete(const json::Json& command);

}  // namespace corvane::actions
