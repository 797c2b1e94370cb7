#pragma once
// Script commands: evaluate (in the selected frame when there is one, and on
// the WebDriver backend), evalhandle, addscript, addstyle, the init scripts
// of the session (addinitscript, removeinitscript) and expose.

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "cli/src/native/actions/state.hpp"
#include "cli/src/util/json.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::actions {

// The first of `keys` present in the command decides: its text, or nothing
// when its value is no string (a later key is not looked at).
std::optional<std::string> first_present_text(const Json& command, std::initializer_list<std::string_view> keys);

// `script`. Data: {origin, result, targetId} ({origin, result} on WebDriver).
boost::asio::awaitable<Result<Json>> handle_evaluate(DaemonState& state, const Json& command);
// `script`. Data: {handle}: the object id, "" for a primitive value; a thrown
// script fails with "Evaluation error: {}".
boost::asio::awaitable<Result<Json>> handle_evalhandle(DaemonState& state, const Json& command);
// Content (`content`, `source`, `script` / `content`, `css`) or `url`, which
// wins. Data: {added: true}.
boost::asio::awaitable<Result<Json>> handle_addscript(DaemonState& state, const Json& command);
boost::asio::awaitable<Result<Json>> handle_addstyle(DaemonState& state, const Json& command);
// `script` (or `source`, `content`). Data: {added: true, identifier}.
boost::asio::awaitable<Result<Json>> handle_addinitscript(DaemonState& state, const Json& command);
// `identifier`: an engine id, else the browser's own. Data: {identifier, removed: true}.
boost::asio::awaitable<Result<Json>> handle_removeinitscript(DaemonState& state, const Json& command);
// `name`. Data: {exposed}.
boost::asio::awaitable<Result<Json>> handle_expose(DaemonState& state, const Json& command);

}  // namespace corvane::actions
