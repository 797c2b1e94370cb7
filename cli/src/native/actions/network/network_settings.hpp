#pragma once
// Session-wide network settings of the active page, remembered in the
// session setup for every page attached later: extra request headers
// ("headers"), offline mode ("offline") and a pre-emptive Basic
// "Authorization" header ("credentials").

#include <boost/asio/awaitable.hpp>

#include "cli/src/native/actions/state.hpp"
#include "cli/src/util/json.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::actions {

// `headers` (required; an object's values as text, other values empty; any
// other JSON value clears them). Data: {set: true}.
boost::asio::awaitable<Result<Json>> handle_headers(DaemonState& state, const Json& command);
// `offline` (true unless the JSON value false). Data: {offline}.
boost::asio::awaitable<Result<Json>> handle_offline(DaemonState& state, const Json& command);
// `username` and `password` (texts, required): "Authorization: Basic …" on
// every request, in place of headers set before. Answers no challenge.
// Data: {set: true}.
boost::asio::awaitable<Result<Json>> handle_http_credentials(DaemonState& state, const Json& command);

}  // namespace corvane::actions
