#pragma once
// Building page scripts from templates: values go in as JSON literals.

#include <string>
#include <string_view>

namespace corvane::actions {

// The text as a JSON string literal, quotes and escapes included.
std::string js_literal(std::string_view text);

// `script` with every `mark` replaced by `value`.
std::string splice(std::string_view script, std::string_view mark, std::string_view value);

}  // namespace corvane::actions
