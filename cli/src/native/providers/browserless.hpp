#pragma once
// Browserless: a session created over its REST API; its stop address ends it.

#include <string>

#include <boost/asio/awaitable.hpp>

#include "cli/src/native/providers/provider_connection.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::providers {

// Creates a session with BROWSERLESS_API_KEY at BROWSERLESS_API_URL (browser
// type, TTL and stealth from their variables); its `connect` and `stop`.
boost::asio::awaitable<Result<ProviderConnection>> connect_browserless();
// DELETE to the stop address exactly as the service gave it.
boost::asio::awaitable<void> close_browserless(std::string stop_url);

}  // namespace corvane::providers
