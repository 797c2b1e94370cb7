#pragma once
// A text as a JavaScript string literal for page scripts: JSON's quoting,
// quotes and escapes included, is valid JavaScript.

#include <string>
#include <string_view>

#include "cli/src/util/json.hpp"

namespace corvane::util {

inline std::string js_literal(std::string_view text) { return json::dump(json::Json(std::string(text))); }

}  // namespace corvane::util
