#include "cli/src/read/read_text.hpp"

#include <array>

#include "cli/src/util/text.hpp"

namespace corvane::read {
namespace {

constexpr std::array<bool, 128> kAsciiSpace = [] {
  std::array<bool, 128> table{};
  for (char c : {'\t', '\n', '\v', '\f', '\r', ' '}) table[static_cast<unsigned char>(c)] = true;
  return table;
}();

}  // namespace

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  for_each_line(text, [&](std::string_view line) { lines.push_back(line); });
  return lines;
}

bool space_at(std::string_view text, std::size_t at, std::size_t& next) {
  auto c = static_cast<unsigned char>(text[at]);
  if (c < 0x80) {
    next = at + 1;
    return kAsciiSpace[c];
  }
  return util::unicode_space_at(text, at, next);
}

std::string_view trim_start(std::string_view text) {
  std::size_t at = 0;
  for (std::size_t next = 0; at < text.size() && space_at(text, at, next);) at = next;
  return text.substr(at);
}

std::string_view trim_end(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    auto c = static_cast<unsigned char>(text[end - 1]);
    if (c < 0x80) {
      if (!kAsciiSpace[c]) break;
      --end;
      continue;
    }
    std::size_t start = end - 1;  // the lead byte of the last character
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t next = 0;
    if (!util::unicode_space_at(text, start, next) || next != end) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

bool has_content(std::string_view text) { return !trim_start(text).empty(); }

bool contains_folded(std::string_view text, std::string_view lowered) {
  if (lowered.empty()) return true;
  if (text.size() < lowered.size()) return false;
  const char first = lowered[0];
  for (std::size_t i = 0; i + lowered.size() <= text.size(); ++i) {
    if (util::ascii_lower(text[i]) != first) continue;
    std::size_t k = 1;
    while (k < lowered.size() && util::ascii_lower(text[i + k]) == lowered[k]) ++k;
    if (k == lowered.size()) return true;
  }
  return false;
}

}  // namespace corvane::read
