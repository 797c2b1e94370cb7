#pragma once
// "cookies_get", "cookies_set" and "cookies_clear": the browser's cookies
// through the active page's session; "cookies_get" also through a WebDriver
// backend, whose list is answered as the driver gave it.

#include <boost/asio/awaitable.hpp>

#include "cli/src/native/actions/state.hpp"

namespace corvane::actions {

boost::asio::awaitable<Result<Json>> handle_cookies_get(const Json& command, DaemonState& state);
boost::asio::awaitable<Result<Json>> handle_cookies_set(const Json& command, DaemonState& state);
boost::asio::awaitable<Result<Json>> handle_cookies_clear(const Json& command, DaemonState& state);

}  // namespace corvane::actions
