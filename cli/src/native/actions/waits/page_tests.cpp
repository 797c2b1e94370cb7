/*
 * Builds the JavaScript that the waits run in a page and judges what comes back. A document test
 * is a plain expression for the top document, while a frame test is a function that receives the
 * frame's document as `root`. Selectors, texts and frame functions enter as JSON literals, so a
 * quote inside them cannot end the string early. truthy_result serves the polls that leave their
 * value in the page and get only a description of it.
 */
#include "cli/src/native/actions/waits/page_tests.hpp"

#include <fmt/format.h>

#include "cli/src/native/actions/scripts/page_script.hpp"
#include "cli/src/native/actions/waits/selector_hidden.js.hpp"
#include "cli/src/native/actions/waits/selector_visible.js.hpp"

namespace corvane::actions {

std::string selector_test(std::string_view selector, std::string_view state, TestScope scope) {
  const bool frame = scope == TestScope::Frame;
  const std::string root = frame ? "doc" : "document";
  const std::string literal = js_literal(selector);
  if (state == "attached") return fmt::format("!!{}.querySelector({})", root, literal);
  if (state == "detached") return fmt::format("!{}.querySelector({})", root, literal);
  std::string_view script = state == "hidden" ? page_js::selector_hidden : page_js::selector_visible;
  // The selector goes in last, so one that itself contains {{ROOT}} or {{VIEW}} is not rewritten
  // by the earlier steps.
  std::string test = splice(script, "{{ROOT}}", root);
  test = splice(test, "{{VIEW}}", frame ? "doc.defaultView" : "window");
  return splice(test, "{{SELECTOR}}", literal);
}

std::string text_test(std::string_view text) {
  return fmt::format("(document.body.innerText || '').includes({})", js_literal(text));
}

std::string function_test(std::string_view expression) {
  return fmt::format("(async () => (await (\n{}\n)) || false)()", expression);
}

std::string frame_text_test(std::string_view text) {
  return fmt::format("(root) => (root.body?.innerText || '').includes({})", js_literal(text));
}

std::string frame_function_test(std::string_view expression) {
  // eval runs in the frame's window, so globals in the expression are the frame's own, and `!!`
  // reduces the awaited value to a boolean, which the frame poll needs.
  return fmt::format("async (root) => !!(await root.defaultView.eval({}))", js_literal(expression));
}

std::string frame_url_read() { return "(root) => root.defaultView.location.href"; }

Result<std::string> frame_load_test(std::string_view state) {
  if (state == "load") return std::string("(root) => root.readyState === 'complete'");
  if (state == "domcontentloaded") return std::string("(root) => ['interactive', 'complete'].includes(root.readyState)");
  if (state == "none") return std::string("(root) => true");
  if (state == "networkidle") return fail("Frame load waits support none, domcontentloaded, and load");
  return fail(fmt::format("Unknown load state: {}", state));
}

bool truthy_result(const json::Json& result) {
  const std::string* type = json::text_member(result, "type");
  if (!type || *type == "undefined") return false;
  const json::Json* value = json::member(result, "value");
  const std::string* unserializable = json::text_member(result, "unserializableValue");
  if (*type == "boolean") return value && *value == true;
  if (*type == "number") {
    // Numbers that JSON cannot carry arrive as text: NaN and -0 are falsy, while Infinity and
    // -Infinity pass.
    if (unserializable) return *unserializable != "NaN" && *unserializable != "-0";
    return value && value->is_number() && value->get<double>() != 0;
  }
  if (*type == "string") return value && value->is_string() && !value->get<std::string>().empty();
  if (*type == "bigint") return !unserializable || *unserializable != "0n";
  if (*type == "object") {
    const std::string* subtype = json::text_member(result, "subtype");
    // JavaScript's typeof gives "object" for null too, so only the subtype tells it from a real
    // object.
    return !(subtype && *subtype == "null");
  }
  return true;  // function, symbol
}

}  // namespace corvane::actions
