#pragma once
// Waiting for a page expression to become true.

#include <cstdint>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "cli/src/util/result.hpp"

namespace corvane::cdp { class CdpClient; }

namespace corvane::actions {

inline constexpr std::uint64_t kPollIntervalMs = 100;

// Evaluates `expression` on the session (by value, awaiting promises) every
// 100 ms until it gives the JSON boolean true; at least once, also with a
// time-out of 0. Fails with the protocol failure at once, or with "Wait
// timed out after {}ms" once `timeout_ms` has passed; each evaluation is
// bounded by the time left.
boost::asio::awaitable<Result<void>> poll_until_true(cdp::CdpClient& client, std::string session_id,
                                                     std::string expression, std::uint64_t timeout_ms);

}  // namespace corvane::actions
