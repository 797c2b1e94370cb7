/*
 * Quotes a value as a JSON string literal and puts it wherever a template holds its mark, which
 * yields the text of a page script.
 */
#include "cli/src/native/actions/scripts/page_script.hpp"

#include "cli/src/util/json.hpp"

namespace corvane::actions {

std::string js_literal(std::string_view text) { return json::dump(json::Json(std::string(text))); }

std::string splice(std::string_view script, std::string_view mark, std::string_view value) {
  std::string out(script);
  // The search resumes behind the inserted value, so a mark that the value itself contains stays
  // as text.
  for (auto at = out.find(mark); at != std::string::npos; at = out.find(mark, at + value.size()))
    out.replace(at, mark.size(), value);
  return out;
}

}  // namespace corvane::actions
