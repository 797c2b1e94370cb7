#pragma once
// Text primitives the page reader shares: lines split at line feeds,
// Unicode white space, ASCII-folded matching.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::read {

// The lines of `text`: split at "\n", a "\r" before it belonging to the break;
// a final "\n" starts no further line, and the empty text has none.
std::vector<std::string_view> split_lines(std::string_view text);

// Calls `visit(line)` for each line, as split_lines would give them.
template <class F>
void for_each_line(std::string_view text, F&& visit) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos) end = text.size();
    else if (end > start && text[end - 1] == '\r') --end;
    visit(text.substr(start, end - start));
    start = next;
  }
}

// Whether the character at `at` has the White_Space property; `next` is
// where the character after it begins (also when it is not space).
bool space_at(std::string_view text, std::size_t at, std::size_t& next);

std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);
std::string_view trim(std::string_view text);
// Whether `text` holds anything but white space.
bool has_content(std::string_view text);

// Whether `text`, A..Z lower-cased, contains `lowered` (already lower-cased).
bool contains_folded(std::string_view text, std::string_view lowered);

}  // namespace corvane::read
