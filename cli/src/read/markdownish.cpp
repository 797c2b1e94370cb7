#include "cli/src/read/markdownish.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>

#include "cli/src/read/read_text.hpp"
#include "cli/src/util/text.hpp"

namespace corvane::read {
namespace {

using util::ascii_lower;

constexpr std::string_view kFence = "```";

std::size_t find_byte(std::string_view text, char c, std::size_t from) {
  if (from >= text.size()) return std::string_view::npos;
  const void* hit = std::memchr(text.data() + from, c, text.size() - from);
  return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - text.data()) : std::string_view::npos;
}

// Whether `text` at `at` starts with `lowered`, A..Z folded.
bool folded_at(std::string_view text, std::size_t at, std::string_view lowered) {
  if (at + lowered.size() > text.size()) return false;
  for (std::size_t i = 0; i < lowered.size(); ++i)
    if (ascii_lower(text[at + i]) != lowered[i]) return false;
  return true;
}

bool ends_tag_name(char c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ' || c == '/' || c == '>';
}

// The first "</name>" at or after `from`, letter case ignored.
std::size_t find_closing(std::string_view text, std::string_view name, std::size_t from) {
  for (std::size_t at = find_byte(text, '<', from); at != std::string_view::npos; at = find_byte(text, '<', at + 1))
    if (at + 1 < text.size() && text[at + 1] == '/' && folded_at(text, at + 2, name) &&
        at + 2 + name.size() < text.size() && text[at + 2 + name.size()] == '>')
      return at;
  return std::string_view::npos;
}

// Pass 1: every `name` element cut out, from its opening tag to the first
// closing tag of the same name. In place: the text only shrinks.
void remove_elements(std::string& text, std::string_view name) {
  const std::string_view in = text;
  std::size_t written = 0;  // the kept text is text[0, written)
  std::size_t kept = 0;     // text before this is handled
  auto keep = [&](std::size_t end) {
    if (written != kept) std::memmove(text.data() + written, text.data() + kept, end - kept);
    written += end - kept;
  };
  std::size_t at = find_byte(in, '<', 0);
  while (at != std::string_view::npos) {
    std::size_t after = at + 1 + name.size();
    if (!folded_at(in, at + 1, name) || (after < in.size() && !ends_tag_name(in[after]))) {
      at = find_byte(in, '<', at + 1);
      continue;
    }
    keep(at);
    std::size_t open_end = find_byte(in, '>', at);
    std::size_t close = open_end == std::string_view::npos ? open_end : find_closing(in, name, open_end + 1);
    if (close == std::string_view::npos) {
      kept = in.size();
      break;
    }
    kept = close + 3 + name.size();
    at = find_byte(in, '<', kept);
  }
  keep(in.size());
  text.resize(written);
}

struct TagEffect {
  std::string_view name;
  std::string_view opening;
  std::string_view closing;
};

constexpr std::array<TagEffect, 15> kBlockTags = {{
    {"p", "\n\n", "\n\n"},          {"br", "\n", ""},           {"li", "\n- ", "\n\n"},
    {"ul", "\n\n", "\n\n"},         {"ol", "\n\n", "\n\n"},     {"tr", "\n\n", "\n\n"},
    {"div", "\n\n", "\n\n"},        {"nav", "\n\n", "\n\n"},    {"main", "\n\n", "\n\n"},
    {"table", "\n\n", "\n\n"},      {"header", "\n\n", "\n\n"}, {"footer", "\n\n", "\n\n"},
    {"section", "\n\n", "\n\n"},    {"article", "\n\n", "\n\n"}, {"blockquote", "\n\n", "\n\n"},
}};

// What one tag's text (between "<" and ">") adds to the output.
void apply_tag(std::string_view tag, std::string& out, bool& preformatted) {
  tag = trim(tag);
  if (tag.empty() || tag[0] == '!' || tag[0] == '?') return;
  const bool closing = tag[0] == '/';
  while (!tag.empty() && tag[0] == '/') tag.remove_prefix(1);
  std::size_t end = 0;
  for (std::size_t next = 0; end < tag.size() && !space_at(tag, end, next);) end = next;
  std::string_view raw = tag.substr(0, end);
  while (!raw.empty() && raw.back() == '/') raw.remove_suffix(1);
  if (raw.empty() || raw.size() > 10) return;
  char name[11] = {};
  for (std::size_t i = 0; i < raw.size(); ++i) name[i] = ascii_lower(raw[i]);
  std::string_view lowered(name, raw.size());

  if (lowered.size() == 2 && lowered[0] == 'h' && lowered[1] >= '1' && lowered[1] <= '6') {
    if (closing) {
      out += "\n\n";
    } else {
      out += "\n\n";
      out.append(static_cast<std::size_t>(lowered[1] - '0'), '#');
      out += ' ';
    }
    return;
  }
  if (lowered == "pre") {
    out += closing ? "\n```\n\n" : "\n\n```\n";
    preformatted = !closing;
    return;
  }
  for (const auto& effect : kBlockTags)
    if (effect.name == lowered) {
      out += closing ? effect.closing : effect.opening;
      return;
    }
}

// Pass 2: tags replaced by the line structure they stand for.
std::string replace_tags(std::string_view text, bool& preformatted) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t open = find_byte(text, '<', at);
    if (open == std::string_view::npos) {
      out.append(text.substr(at));
      break;
    }
    out.append(text.substr(at, open - at));
    std::size_t close = find_byte(text, '>', open + 1);
    if (close == std::string_view::npos) break;  // the rest is one unfinished tag
    apply_tag(text.substr(open + 1, close - open - 1), out, preformatted);
    at = close + 1;
  }
  return out;
}

void append_utf8(std::string& out, std::uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// A numeric reference's character: "#65", "#x41", one "+" allowed.
bool decode_number(std::string_view name, std::string& out) {
  int base = 10;
  name.remove_prefix(1);
  if (!name.empty() && (name[0] == 'x' || name[0] == 'X')) {
    base = 16;
    name.remove_prefix(1);
  }
  if (!name.empty() && name[0] == '+') name.remove_prefix(1);
  if (name.empty() || name[0] == '+' || name[0] == '-') return false;
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), value, base);
  if (ec != std::errc{} || end != name.data() + name.size()) return false;
  if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
  append_utf8(out, value);
  return true;
}

bool decode_reference(std::string_view name, std::string& out) {
  if (name == "lt") out += '<';
  else if (name == "gt") out += '>';
  else if (name == "amp") out += '&';
  else if (name == "quot") out += '"';
  else if (name == "apos") out += '\'';
  else if (name == "nbsp") out += ' ';
  else if (name.starts_with('#')) return decode_number(name, out);
  else return false;
  return true;
}

// Pass 3: character references decoded, once. In place: a decoded
// reference is never longer than its text.
void decode_references(std::string& text) {
  const std::string_view in = text;
  std::size_t written = 0;
  std::string decoded;
  auto put = [&](std::string_view part) {
    if (text.data() + written != part.data()) std::memmove(text.data() + written, part.data(), part.size());
    written += part.size();
  };
  std::size_t at = 0;
  while (at < in.size()) {
    std::size_t amp = find_byte(in, '&', at);
    if (amp == std::string_view::npos) {
      put(in.substr(at));
      break;
    }
    put(in.substr(at, amp - at));
    std::size_t end = amp + 1;  // the name runs from amp + 1 to end
    std::size_t resume = end;
    for (;;) {
      if (end >= in.size()) {
        resume = end;
        break;
      }
      if (in[end] == ';') {
        resume = end + 1;
        break;
      }
      std::size_t next = 0;
      if (in[end] == '&' || end - amp - 1 > 15 || space_at(in, end, next)) {
        resume = end;
        break;
      }
      end = next;
    }
    std::string_view name = in.substr(amp + 1, end - amp - 1);
    decoded.clear();
    if (decode_reference(name, decoded)) {
      put(decoded);
    } else {
      put(in.substr(amp, end - amp));  // "&" and the name, without its ";"
    }
    at = resume;
  }
  text.resize(written);
}

bool is_fence(std::string_view line) { return trim(line) == kFence; }

// A line outside fences: white space runs as one space, the ends trimmed.
void append_collapsed(std::string& out, std::string_view line) {
  bool pending_space = false;
  bool any = false;
  std::size_t at = 0;
  while (at < line.size()) {
    std::size_t next = 0;
    if (space_at(line, at, next)) {
      pending_space = any;
      at = next;
      continue;
    }
    if (pending_space) out += ' ';
    pending_space = false;
    any = true;
    // A run of ASCII non-space bytes goes at once.
    std::size_t run = next;
    while (run < line.size()) {
      auto c = static_cast<unsigned char>(line[run]);
      if (c >= 0x80 || c == ' ' || (c >= '\t' && c <= '\r')) break;
      ++run;
    }
    out.append(line.substr(at, run - at));
    at = run;
  }
}

}  // namespace

std::string normalize_markdownish(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool fenced = false;
  bool kept_any = false;
  std::size_t blanks = 0;
  std::string line_out;
  for_each_line(text, [&](std::string_view line) {
    line_out.clear();
    if (fenced) line_out.append(trim_end(line));
    else append_collapsed(line_out, line);
    if (is_fence(line_out)) fenced = !fenced;
    if (!line_out.empty()) {
      if (kept_any) out += '\n';
      out += line_out;
      kept_any = true;
      blanks = 0;
    } else if (++blanks == 1 && kept_any) {
      out += '\n';
    }
  });
  std::string_view trimmed = trim(out);
  if (trimmed.size() == out.size()) return out;
  return std::string(trimmed);
}

std::string html_to_markdownish(std::string_view html) {
  std::string text(html);
  for (std::string_view name : {"script", "style", "noscript", "svg", "head"}) remove_elements(text, name);
  bool preformatted = false;
  text = replace_tags(text, preformatted);
  decode_references(text);
  if (preformatted) {
    text += '\n';
    text += kFence;
  }
  return normalize_markdownish(text);
}

}  // namespace corvane::read
