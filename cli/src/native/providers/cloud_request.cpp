/*
 * Carries the HTTP exchange shared by the providers: creates report each failure as text, releases
 * drop theirs so that a close cannot fail on them.
 */
#include "cli/src/native/providers/cloud_request.hpp"

#include <chrono>

#include <fmt/format.h>

namespace corvane::providers {

namespace {
constexpr std::chrono::seconds kReleaseLimit{15};
}

boost::asio::awaitable<Result<json::Json>> request_json(std::string_view service, http::Request request) {
  auto fetching = http::fetch_async(std::move(request));
  auto response = co_await std::move(fetching);
  if (!response) {
    if (response.error().in_body)
      co_return fail(fmt::format("Failed to read {} response: {}", service, response.error().message));
    co_return fail(fmt::format("{} request failed: {}", service, response.error().message));
  }
  // The status is checked before parsing, so an HTML error page is reported with its status and
  // body, not as invalid JSON.
  if (response->status < 200 || response->status > 299)
    co_return fail(fmt::format("{} API error ({}): {}", service, response->status, response->body));
  auto reply = json::parse(response->body);
  if (!reply) co_return fail(fmt::format("Invalid {} response: {}", service, reply.error()));
  co_return std::move(*reply);
}

boost::asio::awaitable<void> send_release(http::Request request) {
  // Replaces any time-out the caller set, so an unresponsive service cannot hold up a close for
  // longer.
  request.timeout = kReleaseLimit;
  auto fetching = http::fetch_async(std::move(request));
  co_await std::move(fetching);
}

}  // namespace corvane::providers
