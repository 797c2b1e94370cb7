#include "cli/src/cli/plain_text.hpp"

#include <fmt/format.h>

#include "cli/src/util/text_escape.hpp"

namespace corvane::cli {

using Json = nlohmann::json;

std::string block_text(std::string_view text) {
  return text::escape_controls(text, text::Lines::kept, text::Bidi::escaped);
}

std::string line_text(std::string_view text) {
  return text::escape_controls(text, text::Lines::escaped, text::Bidi::escaped);
}

std::string in_quotes(std::string_view text) {
  std::string out = "\"";
  text::append_escaped(out, text, true, text::Lines::escaped, text::Bidi::escaped);
  out += '"';
  return out;
}

std::string json_text(const Json& value) {
  // The writer escapes C0 characters; a C1 one (C2 80 to C2 9F) or a
  // bidirectional control (E2 ..) can only stand inside a string, where
  // \uXXXX is its JSON form.
  const std::string dumped = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  std::string out;
  out.reserve(dumped.size());
  for (std::size_t i = 0; i < dumped.size();) {
    const auto lead = static_cast<unsigned char>(dumped[i]);
    char32_t cp = 0;
    const std::size_t length = lead == 0xC2 || lead == 0xE2 ? text::utf8_sequence(dumped, i, cp) : 0;
    if (length != 0 && ((cp >= 0x80 && cp <= 0x9F) || text::is_bidi_control(cp))) {
      out += fmt::format("\\u{:04x}", static_cast<std::uint32_t>(cp));
      i += length;
    } else {
      out += dumped[i++];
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
