#pragma once
// The one exchange of a cloud provider's create request and its release.
//
// A create fails in one pattern, each text naming the service:
// "{service} request failed: {}" (transport), "Failed to read {service}
// response: {}" (body cut short), "{service} API error ({status}): {body}"
// (status outside 200 to 299, read after the body) and "Invalid {service}
// response: {}" (not JSON).

#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "cli/src/util/http.hpp"
#include "cli/src/util/json.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::providers {

// Sends the request and reads its reply as JSON.
boost::asio::awaitable<Result<json::Json>> request_json(std::string_view service, http::Request request);
// Sends a release request, given at most 15 seconds; its outcome is not looked at.
boost::asio::awaitable<void> send_release(http::Request request);

}  // namespace corvane::providers
