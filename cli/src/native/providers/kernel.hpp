#pragma once
// Kernel: a browser created over its REST API, deleted at close.

#include <string>

#include <boost/asio/awaitable.hpp>

#include "cli/src/native/providers/provider_connection.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::providers {

// Creates a browser at KERNEL_ENDPOINT (KERNEL_API_KEY optional; headless,
// stealth, time-out and profile from their variables); its DevTools address
// and session id.
boost::asio::awaitable<Result<ProviderConnection>> connect_kernel();
// Deletes the browser; skipped without KERNEL_API_KEY.
boost::asio::awaitable<void> close_kernel(std::string session_id);

}  // namespace corvane::providers
