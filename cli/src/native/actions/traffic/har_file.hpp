#pragma once
// The HAR 1.2 document of a capture, written to its file while it is
// serialised, entry by entry, in the engine's indented form (two blanks per
// level, keys in byte order): the whole document is never held in memory.

#include <optional>

#include "cli/src/connection/output_dir.hpp"
#include "cli/src/native/actions/events/traffic_log.hpp"
#include "cli/src/util/json.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::actions {

// {log: {browser?, creator: {name "corvane", version}, entries, version
// "1.2"}} into `file` (closed at the end). Fails with "Failed to serialize
// HAR: {}" or "Failed to write HAR: {}" and the system's text.
Result<void> write_har(connection::OutputFile& file, const HarLog& entries, const std::optional<json::Json>& browser);

}  // namespace corvane::actions
