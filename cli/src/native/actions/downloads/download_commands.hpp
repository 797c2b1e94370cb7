#pragma once
// Downloads: "download" clicks an element and saves the file it starts under
// the given path; "waitfordownload" waits for some download to complete.

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "cli/src/native/actions/state.hpp"
#include "cli/src/util/json.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::actions {

// A browser download guid usable as a file name: one plain component (not
// empty, no "/" or NUL, not "." or "..").
bool plain_file_name(std::string_view guid);

// `selector`, `path`. Data: {path: the absolute path of the saved file}.
boost::asio::awaitable<Result<Json>> handle_download(DaemonState& state, const Json& command);
// `path` (optional), `timeout`. Data: {path: `path`, else the file the
// browser saved, else (a browser that names none) "download"}.
boost::asio::awaitable<Result<Json>> handle_waitfordownload(DaemonState& state, const Json& command);

}  // namespace corvane::actions
