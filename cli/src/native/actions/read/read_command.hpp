#pragma once
// The "read" command: a URL, or the active tab, as agent-friendly text.

#include <boost/asio/awaitable.hpp>

#include "cli/src/native/actions/state.hpp"
#include "cli/src/util/json.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::actions {

// With a text `url` it is fetched over HTTP, never through the browser;
// without one the active tab is read (its HTML, or its URL over HTTP with
// `llms` or `requireMd`). The session's allowed domains hold beside the
// command's own `allowedDomains`.
boost::asio::awaitable<Result<Json>> handle_read(DaemonState& state, const Json& command);

// The user info ("user:password@") of the command's `url` or the answer's
// `url` and `finalUrl`, wherever it stands in them or in `content`, taken
// out: how dashboard clients see a read.
void hide_read_user_info(Json& value);

}  // namespace corvane::actions
