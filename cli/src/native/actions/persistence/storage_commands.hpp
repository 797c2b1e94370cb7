#pragma once
// "storage_get", "storage_set" and "storage_clear": localStorage, or
// sessionStorage with `type` "session", of the active page's top document.

#include <boost/asio/awaitable.hpp>

#include "cli/src/native/actions/state.hpp"

namespace corvane::actions {

boost::asio::awaitable<Result<Json>> handle_storage_get(const Json& command, DaemonState& state);
boost::asio::awaitable<Result<Json>> handle_storage_set(const Json& command, DaemonState& state);
boost::asio::awaitable<Result<Json>> handle_storage_clear(const Json& command, DaemonState& state);

}  // namespace corvane::actions
