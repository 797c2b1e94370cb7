#pragma once
// How every React command runs one of its page scripts: the script evaluated
// in the active page, its JSON text answer parsed.

#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "cli/src/native/actions/state.hpp"
#include "cli/src/util/json.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::actions {

// Runs `script` in the active page and parses the JSON text it yields. Fails
// with "Browser not launched" without a browser, with the evaluation's
// message unchanged, or with the JSON text messages under `label` ("react
// tree", ...).
boost::asio::awaitable<Result<Json>> run_react_script(DaemonState& state, std::string script,
                                                      std::string_view label);

}  // namespace corvane::actions
