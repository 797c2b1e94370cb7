#include "cli/src/read/markdownish.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>

#include "cli/src/read/html_entities.hpp"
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

bool is_heading(std::string_view lowered) {
  return lowered.size() == 2 && lowered[0] == 'h' && lowered[1] >= '1' && lowered[1] <= '6';
}

// What a tag of a known name adds to the output.
void apply_block_tag(std::string_view lowered, bool closing, std::string& out, bool& preformatted) {
  if (is_heading(lowered)) {
    out += "\n\n";
    if (!closing) {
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

// What the tags have left open: a pre block, a list item whose bullet has
// no text after it yet (where that bullet's line starts in the output).
struct TagState {
  bool preformatted = false;
  std::size_t bullet = std::string::npos;
};

// A tag met while a list item's bullet waits for its text. The text still
// goes on the bullet's line, so block tags add no line break there and a
// nested list's item adds its own bullet: true for those. A pre block and
// the item's end end the line; a heading takes the bullet's place, so that
// it stays a heading line.
bool keeps_bullet_line(std::string_view lowered, bool closing, std::string& out, std::size_t bullet) {
  if (!closing && is_heading(lowered)) {
    out.resize(bullet);
    return false;
  }
  if (lowered == "pre" || (closing && lowered == "li")) return false;
  if (!closing && lowered == "li") out += "- ";
  return true;
}

// What one tag's text (between "<" and ">") adds to the output.
void apply_tag(std::string_view tag, std::string& out, TagState& state) {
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

  const bool waiting = state.bullet != std::string::npos;
  if (waiting && keeps_bullet_line(lowered, closing, out, state.bullet)) return;
  const std::size_t before = out.size();
  apply_block_tag(lowered, closing, out, state.preformatted);
  if (out.size() == before) return;
  const bool opens_item = !closing && lowered == "li" && !state.preformatted;
  state.bullet = opens_item ? out.size() - 2 : std::string::npos;
}

// A text with a mark per byte: 1 where a tag wrote it, 0 where the
// document's text did.
struct MarkedText {
  std::string text;
  std::string from_tags;
};

// Pass 2: tags replaced by the line structure they stand for.
MarkedText replace_tags(std::string_view text, TagState& state) {
  MarkedText marked;
  std::string& out = marked.text;
  out.reserve(text.size());
  marked.from_tags.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t open = find_byte(text, '<', at);
    std::string_view run = text.substr(at, open == std::string_view::npos ? open : open - at);
    // A list item's text starts on its bullet's line, whatever white space
    // comes before it.
    if (state.bullet != std::string::npos) run = trim_start(run);
    out.append(run);
    marked.from_tags.append(run.size(), 0);
    if (!run.empty()) state.bullet = std::string::npos;
    if (open == std::string_view::npos) break;
    const std::size_t close = find_byte(text, '>', open + 1);
    if (close == std::string_view::npos) break;  // the rest is one unfinished tag
    apply_tag(text.substr(open + 1, close - open - 1), out, state);
    // A tag appends its line structure or takes back a bullet it wrote.
    marked.from_tags.resize(out.size(), 1);
    at = close + 1;
  }
  return marked;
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

bool is_ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// What the browser's parser makes of the numbers 0x80 to 0x9F.
constexpr std::array<std::uint16_t, 32> kWindows1252 = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// A numeric reference at `at` (just after "&#"): its character appended and
// the position after its digits (and ";"), or `at` when no digit follows.
std::size_t decode_number(std::string_view in, std::size_t at, std::string& out) {
  int base = 10;
  std::size_t digits = at;
  if (digits < in.size() && (in[digits] == 'x' || in[digits] == 'X')) {
    base = 16;
    ++digits;
  }
  std::uint32_t value = 0;
  std::size_t end = digits;
  for (; end < in.size(); ++end) {
    const char c = in[end];
    std::uint32_t digit = 0;
    if (c >= '0' && c <= '9') digit = static_cast<std::uint32_t>(c - '0');
    else if (base == 16 && c >= 'a' && c <= 'f') digit = static_cast<std::uint32_t>(c - 'a' + 10);
    else if (base == 16 && c >= 'A' && c <= 'F') digit = static_cast<std::uint32_t>(c - 'A' + 10);
    else break;
    value = std::min<std::uint32_t>(value * base + digit, 0x110000);
  }
  if (end == digits) return at;
  if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) value = 0xFFFD;
  else if (value >= 0x80 && value <= 0x9F) value = kWindows1252[value - 0x80];
  append_utf8(out, value);
  return end < in.size() && in[end] == ';' ? end + 1 : end;
}

// A named reference at `at` (just after "&"), as the browser's parser reads
// one in text: the name with its ";", else the longest name that stands
// without one. Its text appended and the position after it, or `at`.
std::size_t decode_named(std::string_view in, std::size_t at, std::string& out) {
  std::size_t end = at;
  while (end < in.size() && end - at < kLongestEntityName && is_ascii_alnum(in[end])) ++end;
  if (end < in.size() && in[end] == ';')
    if (const HtmlEntity* entity = find_html_entity(in.substr(at, end - at))) {
      out += entity->text;
      return end + 1;
    }
  for (std::size_t length = std::min<std::size_t>(end - at, kLongestLegacyName); length > 0; --length)
    if (const HtmlEntity* entity = find_html_entity(in.substr(at, length)); entity && entity->legacy) {
      out += entity->text;
      return at + length;
    }
  return at;
}

// Pass 3: character references decoded, once; one that decodes to nothing
// stays as it is. What a reference decodes to is the document's text.
void decode_references(MarkedText& marked) {
  const std::string_view in = marked.text;
  const std::string_view in_marks = marked.from_tags;
  std::string out;
  std::string marks;
  out.reserve(in.size());
  marks.reserve(in.size());
  auto copy = [&](std::size_t from, std::size_t to) {
    out.append(in.substr(from, to - from));
    marks.append(in_marks.substr(from, to - from));
  };
  std::size_t at = 0;
  while (at < in.size()) {
    std::size_t amp = find_byte(in, '&', at);
    if (amp == std::string_view::npos) {
      copy(at, in.size());
      break;
    }
    copy(at, amp);
    const bool numeric = amp + 1 < in.size() && in[amp + 1] == '#';
    const std::size_t start = numeric ? amp + 2 : amp + 1;
    const std::size_t end = numeric ? decode_number(in, start, out) : decode_named(in, start, out);
    if (end == start) out += '&';
    marks.resize(out.size(), 0);
    at = end == start ? amp + 1 : end;
  }
  marked.text = std::move(out);
  marked.from_tags = std::move(marks);
}

bool is_fence(std::string_view line) { return line.find(kFence) != std::string_view::npos && trim(line) == kFence; }

bool is_ascii_punctuation(char c) {
  return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') || (c >= '{' && c <= '~');
}

// A byte of a word: an ASCII letter or digit, or part of a character past ASCII.
bool is_word_byte(char c) { return is_ascii_alnum(c) || static_cast<unsigned char>(c) >= 0x80; }

bool is_blank_byte(char c) { return c == ' ' || c == '\t'; }

bool space_or_end(std::string_view line, std::size_t at) {
  std::size_t next = 0;
  return at >= line.size() || space_at(line, at, next);
}

// Whether the line from `at` on holds only `c`, at least `least` times, and
// spaces: a rule or a heading's underline where markdown reads it.
bool only_run_of(std::string_view line, std::size_t at, char c, int least) {
  int count = 0;
  for (; at < line.size(); ++at) {
    if (line[at] == c) ++count;
    else if (!is_blank_byte(line[at]) && line[at] != '\r') return false;
  }
  return count >= least;
}

// Where the document's text at the start of a block, `at`, reads as
// markdown's block syntax: the byte a backslash goes before, or npos.
std::size_t block_syntax_at(std::string_view line, std::size_t at) {
  const char c = line[at];
  if (c == '#') {
    std::size_t end = at;
    while (end < line.size() && line[end] == '#') ++end;
    return end - at <= 6 && space_or_end(line, end) ? at : std::string_view::npos;
  }
  if (c == '>') return at;
  if ((c == '-' || c == '+' || c == '*') && space_or_end(line, at + 1)) return at;
  if ((c == '-' || c == '=') && only_run_of(line, at, c, 1)) return at;
  if ((c == '*' || c == '_') && only_run_of(line, at, c, 3)) return at;
  if (c >= '0' && c <= '9') {
    std::size_t end = at;
    while (end < line.size() && end - at < 10 && line[end] >= '0' && line[end] <= '9') ++end;
    if (end - at <= 9 && end < line.size() && (line[end] == '.' || line[end] == ')') && space_or_end(line, end + 1))
      return end;
  }
  return std::string_view::npos;
}

// The bytes inline_syntax_at looks at.
constexpr std::array<bool, 256> kInlineSyntax = [] {
  std::array<bool, 256> bytes{};
  for (unsigned char c : {'\\', '_', '*', ']'}) bytes[c] = true;
  return bytes;
}();

// Whether the document's text at `at` reads as inline markdown: a
// backslash that escapes, emphasis (an underscore outside a word, an
// asterisk not between spaces), the end of a link's text before its target.
bool inline_syntax_at(std::string_view line, std::size_t at) {
  const char c = line[at];
  const char before = at > 0 ? line[at - 1] : ' ';
  const char after = at + 1 < line.size() ? line[at + 1] : ' ';
  switch (c) {
    case '\\': return is_ascii_punctuation(after);
    case '_': return !(is_word_byte(before) && is_word_byte(after));
    case '*': return !(is_blank_byte(before) && is_blank_byte(after));
    case ']': return after == '(' || after == '[';
    default: return false;
  }
}

// One line outside fences with a backslash before each character of the
// document's text that markdown would read as syntax, so that it reads as
// the text it is. The bullet a list item's tag wrote still starts a block.
void append_escaped_line(std::string& out, std::string_view line, std::string_view from_tags) {
  std::size_t at = 0;
  std::size_t escape_at = std::string_view::npos;
  for (bool block_start = true; block_start && at < line.size();) {
    std::size_t next = 0;
    if (!space_at(line, at, next)) {
      if (from_tags[at]) block_start = line[at] == '-';
      else {
        escape_at = block_syntax_at(line, at);
        block_start = false;
        break;
      }
    }
    out.append(line.substr(at, next - at));
    at = next;
  }
  std::size_t run = at;  // line[run, at) goes out as it is
  for (; at < line.size(); ++at) {
    if (!kInlineSyntax[static_cast<unsigned char>(line[at])] && at != escape_at) continue;
    if (from_tags[at] || (at != escape_at && !inline_syntax_at(line, at))) continue;
    out.append(line.substr(run, at - run));
    out += '\\';
    run = at;
  }
  out.append(line.substr(run));
}

// The document's text escaped where markdown would read it as syntax, line
// by line, outside the fences that normalisation keeps as they are.
std::string escape_text_syntax(const MarkedText& marked) {
  const std::string_view text = marked.text;
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  bool fenced = false;
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    if (is_fence(line)) {
      fenced = !fenced;
      out += line;
    } else if (fenced) {
      out += line;
    } else {
      append_escaped_line(out, line, std::string_view(marked.from_tags).substr(start, end - start));
    }
    if (end == text.size()) break;
    out += '\n';
    start = end + 1;
  }
  return out;
}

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
  TagState tags;
  MarkedText marked = replace_tags(text, tags);
  decode_references(marked);
  if (tags.preformatted) {
    marked.text += '\n';
    marked.text += kFence;
    marked.from_tags.resize(marked.text.size(), 1);
  }
  return normalize_markdownish(escape_text_syntax(marked));
}

}  // namespace corvane::read
