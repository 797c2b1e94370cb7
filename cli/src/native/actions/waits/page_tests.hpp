#pragma once
// The page expressions the waits poll, and how their answers are read.
// Values are spliced in as JSON literals; a function expression goes in as
// written.

#include <string>
#include <string_view>

#include "cli/src/util/json.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::actions {

// Where a test runs: the top document, or the `doc` of a frame function.
enum class TestScope { Document, Frame };

// "hidden", "attached", "detached" exactly; anything else is "visible".
// True in the page once the first match of the CSS selector is in that state.
std::string selector_test(std::string_view selector, std::string_view state, TestScope scope);

// The rendered text of the body contains `text` (case-sensitive).
std::string text_test(std::string_view text);

// The expression's value (a promise's resolved value) tested in the page:
// that value when JavaScript counts it as true, else false. Line breaks keep
// a trailing comment of the expression inside.
std::string function_test(std::string_view expression);

// Functions of a frame's document (`root`), for frame-scoped waits.
std::string frame_text_test(std::string_view text);
std::string frame_function_test(std::string_view expression);
std::string frame_url_read();
// "load", "domcontentloaded", "none"; fails with "Frame load waits support
// none, domcontentloaded, and load" for "networkidle" and with "Unknown load
// state: {}" for anything else.
Result<std::string> frame_load_test(std::string_view state);

// Whether a "Runtime.evaluate" result object (`result` of the reply) holds
// a value JavaScript counts as true.
bool truthy_result(const json::Json& result);

}  // namespace corvane::actions
