#pragma once
// Console call arguments (remote objects) as one line of text.

#include <optional>
#include <string>

#include "cli/src/util/json.hpp"

namespace corvane::network {

// One line of a console call's arguments (remote objects): each rendered by
// `format_console_arg`, those that render to nothing left out, joined by a
// space.
std::string format_console_args(const json::Json& args);
// One remote object as the console line shows it: "undefined", "null", a
// value (text without quotes, anything else as compact JSON), an object or
// array preview ({x: 2}, [1, "b"]; a map or set by its description), else
// its description; nothing when it has none of these.
std::optional<std::string> format_console_arg(const json::Json& arg);

}  // namespace corvane::network
