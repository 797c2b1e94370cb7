#pragma once
// The live dashboard sessions of this user: every `<session>.stream` file in
// the socket directory whose owner (`<session>.pid`) still runs, with the
// session's engine, provider and browser extensions. Stream files of owners
// that are gone are deleted on the way.

#include <optional>
#include <string>
#include <string_view>

#include "cli/src/util/json.hpp"

namespace corvane::stream {

// The session list as compact JSON text: [{engine, extensions?, port,
// provider?, session}, ...] in directory order. Never fails.
std::string discover_sessions();

// One {description?, name, path, version} per directory of the ","
// separated list whose manifest.json reads as JSON, in list order.
json::Json read_extensions_metadata(std::string_view content);

// A pid file's process id: 1 up to the largest process id; none for
// anything else (0 would name our own process group, larger numbers wrap to
// negative ids, -1 among them, which is every process).
std::optional<int> parse_pid(std::string_view text);

}  // namespace corvane::stream
