#pragma once
// Browserbase: a session created over its REST API, released at close.

#include <string>

#include <boost/asio/awaitable.hpp>

#include "cli/src/native/providers/provider_connection.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::providers {

// Creates a session with BROWSERBASE_API_KEY; its `connectUrl` and id.
boost::asio::awaitable<Result<ProviderConnection>> connect_browserbase();
// Asks for the session's release; skipped without BROWSERBASE_API_KEY.
boost::asio::awaitable<void> close_browserbase(std::string session_id);

}  // namespace corvane::providers
