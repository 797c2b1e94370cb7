#pragma once
// The snapshot comparisons: `diff_snapshot` (a fresh snapshot against a
// baseline file or text) and `diff_url` (the snapshots of two addresses).

#include <string>

#include <boost/asio/awaitable.hpp>

#include "cli/src/native/actions/state.hpp"
#include "cli/src/util/json.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::actions {

// `baseline`, `selector`, `compact`, `maxDepth`. Data: {additions, changed,
// diff, removals, unchanged}. The reference table takes the fresh
// snapshot's references only when the command succeeds.
boost::asio::awaitable<Result<Json>> handle_diff_snapshot(DaemonState& state, const Json& command);

// `url1`, `url2` (required), `waitUntil`. Leaves the page at `url2`. Data:
// {diff: {additions, changed, deletions, identical, removals, unchanged},
// snapshot1, snapshot2, url1, url2}.
boost::asio::awaitable<Result<Json>> handle_diff_url(DaemonState& state, const Json& command);

// The baseline text of `baseline`: "" when it is no string; the file's text
// (one final "\n", then one final "\r", taken off) when it names an existing
// entry; "Baseline file not found: {}" when it reads as a path (one line,
// not a snapshot line, with a "/" or a file extension) that names nothing;
// otherwise the text itself. Fails with "Failed to read baseline: {}".
Result<std::string> read_baseline(const Json* baseline);

}  // namespace corvane::actions
