#pragma once
// Building page scripts from templates: values go in as JSON literals.

#include <string>
#include <string_view>

#include "cli/src/util/js_literal.hpp"
#include "cli/src/util/text.hpp"

namespace corvane::actions {

// The text as a JSON string literal, quotes and escapes included.
using util::js_literal;

// `script` with every `mark` replaced by `value`.
using util::splice;

}  // namespace corvane::actions
