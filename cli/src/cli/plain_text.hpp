#pragma once
// Text as the command line prints it: what a page controls (titles, values,
// messages, snapshot text) with its control characters and bidirectional
// controls escaped, so no terminal escape sequence reaches the terminal and
// no text shows reordered.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace corvane::cli {

// Text of many lines: line feeds and tabs kept, every other control
// character (C0, DEL, C1) and every bidirectional control escaped as in JSON.
std::string block_text(std::string_view text);

// Text for one line: line feeds and tabs escaped too.
std::string line_text(std::string_view text);

// The text in quotation marks, escaped as a JSON string (C1 characters and
// bidirectional controls too).
std::string in_quotes(std::string_view text);

// Compact JSON whose strings carry no raw C1 character or bidirectional
// control either.
std::string json_text(const nlohmann::json& value);

// A value of a `key=value` pair: text bare when it is one plain word, else
// quoted; any other value as compact JSON.
std::string scalar(const nlohmann::json& value);

}  // namespace corvane::cli
