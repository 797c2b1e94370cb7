#pragma once
// HAR capture: har_start begins recording the active page's traffic (with the
// bodies its content mode asks for), har_stop writes the HAR 1.2 file.

#include <string>

#include <boost/asio/awaitable.hpp>

#include "cli/src/connection/output_dir.hpp"
#include "cli/src/native/actions/state.hpp"
#include "cli/src/util/json.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::actions {

// `content` ("none", "text" or "all"; "text" when not a string). Discards an
// earlier capture. Data: {started: true}.
boost::asio::awaitable<Result<Json>> handle_har_start(DaemonState& state, const Json& command);
// `path` (optional). Ends the capture and writes its file; the entries are
// kept for the next har_stop when it cannot be written. Without a capture to
// write it fails and touches no file. Data: {path,
// requestCount}, and `eventsDropped` when network events of the capture were
// lost (its entries may then lack requests or responses).
boost::asio::awaitable<Result<Json>> handle_har_stop(DaemonState& state, const Json& command);

// The file a HAR goes to: a given path as named (created 0600 when new);
// else a new file "har-{unix ms}.har" (0600, never an existing name) in the
// private directory ~/.corvane/tmp/har (<temp>/corvane/har without a home).
Result<connection::OutputFile> har_output_path(const std::string* path);

}  // namespace corvane::actions
