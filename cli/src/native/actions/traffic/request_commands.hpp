#pragma once
// The request commands over the session's request log: requests (list with
// filters, or clear), request_detail (one request with its response body)
// and responsebody (wait for a response and read its body).

#include <cstdint>
#include <optional>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "cli/src/native/actions/state.hpp"
#include "cli/src/util/json.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::actions {

// `clear` true: {cleared: true}. Otherwise turns tracking on (once) and
// answers {requests: [...]}, the records that pass `filter` (URL substring),
// `type` (resource types, comma-separated, any case), `method` (any case) and
// `status` (see matches_status_filter), and `eventsDropped` when network
// events were lost since the log was last cleared.
boost::asio::awaitable<Result<Json>> handle_requests(DaemonState& state, const Json& command);
// `requestId`: the first record of that id, with `responseBody` when the
// browser still holds it (a Base64 body as "[base64, N chars]").
boost::asio::awaitable<Result<Json>> handle_request_detail(DaemonState& state, const Json& command);
// `url` (a URL substring), `timeout` (ms): the first response that arrives
// for a matching URL on the active page, once its body has finished loading
// or the browser holds it whole (a body the page never reads): {body,
// headers, status}.
boost::asio::awaitable<Result<Json>> handle_responsebody(DaemonState& state, const Json& command);

// A status against a pattern (any case): a decimal integer (an optional
// sign, then digits) matches itself, "Nxx" the hundred N.., "low-high" the
// range with both ends; nothing else matches, nor does a missing status.
bool matches_status_filter(std::optional<std::int64_t> status, std::string_view pattern);

}  // namespace corvane::actions
