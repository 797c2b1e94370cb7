#pragma once
// Page text made safe for output: control characters and line breaks
// escaped as in JSON, invalid UTF-8 replaced; or, for text of many lines,
// the line feeds and tabs kept; for a terminal, the bidirectional controls
// escaped too. Inline: the snapshot text runs every name and value through it.

#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace corvane::text {

// Decodes one UTF-8 sequence at `text[i]`; 0 when it is not valid UTF-8.
inline std::size_t utf8_sequence(std::string_view text, std::size_t i, char32_t& out) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char lead = byte(i);
  std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  if (length == 0 || lead > 0xF4 || i + length > text.size()) return 0;
  char32_t cp = lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  static constexpr char32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMinimum[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  out = cp;
  return length;
}

inline bool is_line_break_or_control(char32_t cp) {
  return cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029;
}

// The bidirectional controls: the direction marks, embeddings, overrides and
// isolates, which reorder the text a terminal shows after them.
inline bool is_bidi_control(char32_t cp) {
  return cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

// What becomes of line feeds and tabs: escaped (one line of output), or kept
// as they are (text of many lines; a carriage return that ends a line too).
enum class Lines { escaped, kept };

// What becomes of the bidirectional controls: kept as they are, or escaped
// as the control characters are (text for a terminal).
enum class Bidi { kept, escaped };

// Appends `text` with control characters and line breaks escaped as in JSON
// (short forms where JSON has them, else \uXXXX); `quoted` also escapes the
// quotation mark and the backslash. Invalid UTF-8 becomes U+FFFD.
inline void append_escaped(std::string& out, std::string_view text, bool quoted, Lines lines = Lines::escaped,
                           Bidi bidi = Bidi::kept) {
  std::size_t run = 0;  // start of the bytes not yet copied
  auto flush = [&](std::size_t end) { out.append(text.data() + run, end - run); };
  for (std::size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    const bool kept = lines == Lines::kept && (c == '\n' || c == '\t' ||
                                               (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n'));
    if ((c >= 0x20 && c < 0x7F) || kept) {
      if (quoted && (c == '"' || c == '\\')) {
        flush(i);
        out.push_back('\\');
        out.push_back(static_cast<char>(c));
        run = i + 1;
      }
      ++i;
      continue;
    }
    char32_t cp = c;
    std::size_t length = c < 0x80 ? 1 : utf8_sequence(text, i, cp);
    if (length == 0) {
      flush(i);
      out.append("\xEF\xBF\xBD");
      run = ++i;
      continue;
    }
    if (is_line_break_or_control(cp) || (bidi == Bidi::escaped && is_bidi_control(cp))) {
      flush(i);
      switch (cp) {
        case '\b': out.append("\\b"); break;
        case '\f': out.append("\\f"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        default: fmt::format_to(std::back_inserter(out), "\\u{:04x}", static_cast<std::uint32_t>(cp));
      }
      run = i + length;
    }
    i += length;
  }
  flush(text.size());
}

// The text with its control characters and line breaks escaped.
inline std::string escape_controls(std::string_view text, Lines lines = Lines::escaped, Bidi bidi = Bidi::kept) {
  std::string out;
  out.reserve(text.size());
  append_escaped(out, text, false, lines, bidi);
  return out;
}

}  // namespace corvane::text
