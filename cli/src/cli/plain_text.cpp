#include "cli/src/cli/plain_text.hpp"

#include <fmt/format.h>

#include "cli/src/util/text_escape.hpp"

namespace corvane::cli {

using Json = nlohmann::json;

std::string block_text(std::string_view text) { return text::escape_controls(text, text::Lines::kept); }

std::string line_text(std::string_view text) { return text::escape_controls(text); }

std::string in_quotes(std::string_view text) {
  std::string out = "\"";
  text::append_escaped(out, text, true);
  out += '"';
  return out;
}

std::string json_text(const Json& value) {
  // The writer escapes C0 characters; a C1 one (two bytes, C2 80 to C2 9F)
  // can only stand inside a string, where \u00XX is its JSON form.
  const std::string dumped = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  std::string out;
  out.reserve(dumped.size());
  for (std::size_t i = 0; i < dumped.size(); ++i) {
    const auto next = i + 1 < dumped.size() ? static_cast<unsigned char>(dumped[i + 1]) : 0;
    if (static_cast<unsigned char>(dumped[i]) == 0xC2 && next >= 0x80 && next <= 0x9F) {
      out += fmt::format("\\u{:04x}", next);
      ++i;
    } else {
      out += dumped[i];
    }
  }
  return out;
}

std::string scalar(const Json& value) {
  if (!value.is_string()) return json_text(value);
  const auto& text = value.get_ref<const std::string&>();
  const bool plain = !text.empty() && text.find_first_of(" \"\\") == std::string::npos && line_text(text) == text;
  return plain ? text : in_quotes(text);
}

}  // namespace corvane::cli
