#pragma once
// The state commands: "state_save" and "state_load" on the live browser, and
// the five file commands ("state_list", "state_show", "state_clear",
// "state_clean", "state_rename") on the session's sessions directory.

#include <boost/asio/awaitable.hpp>

#include "cli/src/native/actions/state.hpp"

namespace corvane::actions {

// Saves the browser's cookies and web storage: `path`, else the session's
// default file. Data: `path` written, `saved`, and `skipped`: the origins
// whose storage could not be read, when there are any.
boost::asio::awaitable<Result<Json>> handle_state_save(const Json& command, DaemonState& state);
// Loads the file `path` into the browser within the command's `timeout`,
// refused under a domain filter. Data: `loaded`, `path`, and `skipped`: the
// origins not written into and the entries refused, each with the reason,
// when there are any.
boost::asio::awaitable<Result<Json>> handle_state_load(const Json& command, DaemonState& state);
// One of the five file commands, in the session's namespace.
boost::asio::awaitable<Result<Json>> handle_state_file_command(const Json& command, DaemonState& state);

}  // namespace corvane::actions
