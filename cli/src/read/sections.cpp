#include "cli/src/read/sections.hpp"

#include <vector>

#include "cli/src/read/read_text.hpp"
#include "cli/src/util/text.hpp"

namespace corvane::read {
namespace {

struct LineHeading {
  std::size_t line;
  Heading heading;
};

std::vector<LineHeading> headings_of(const std::vector<std::string_view>& lines) {
  std::vector<LineHeading> found;
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (auto heading = parse_markdown_heading(lines[i])) found.push_back({i, std::move(*heading)});
  return found;
}

}  // namespace

std::optional<Heading> parse_markdown_heading(std::string_view line) {
  line = trim_start(line);
  std::size_t hashes = 0;
  while (hashes < line.size() && line[hashes] == '#') ++hashes;
  if (hashes == 0 || hashes > 6) return std::nullopt;
  std::string_view rest = line.substr(hashes);
  if (std::size_t next = 0; !rest.empty() && !space_at(rest, 0, next)) return std::nullopt;
  rest = trim(rest);
  while (!rest.empty() && rest.back() == '#') rest.remove_suffix(1);
  rest = trim(rest);
  if (rest.empty()) return std::nullopt;
  return Heading{static_cast<int>(hashes), std::string(rest)};
}

std::string format_page_outline(std::string_view content, std::string_view source,
                                std::optional<std::string_view> filter) {
  const std::string lowered = filter ? util::ascii_lower(*filter) : std::string();
  std::string items;
  bool any = false;
  for_each_line(content, [&](std::string_view line) {
    auto heading = parse_markdown_heading(line);
    if (!heading || (filter && !contains_folded(heading->text, lowered))) return;
    any = true;
    items += '\n';
    items.append(static_cast<std::size_t>(2 * (heading->level - 1)), ' ');
    items += "- ";
    items += heading->text;
  });
  if (!any) return filter ? "No matching headings" : "No headings found";
  std::string out = "# Outline\n\nSource: ";
  out += source;
  out += '\n';
  out += items;
  return out;
}

std::string filter_page_sections(std::string_view content, std::string_view filter) {
  const auto lines = split_lines(content);
  const auto headings = headings_of(lines);
  const std::string lowered = util::ascii_lower(filter);
  std::string out;
  bool any = false;
  std::size_t resume = 0;
  for (std::size_t h = 0; h < headings.size(); ++h) {
    const auto& [line, heading] = headings[h];
    if (line < resume || !contains_folded(heading.text, lowered)) continue;
    std::size_t end = lines.size();
    for (std::size_t later = h + 1; later < headings.size(); ++later)
      if (headings[later].heading.level <= heading.level) {
        end = headings[later].line;
        break;
      }
    std::string section;
    for (std::size_t i = line; i < end; ++i) {
      if (i > line) section += '\n';
      section += lines[i];
    }
    if (any) out += "\n\n";
    out += trim(section);
    any = true;
    resume = end;
  }
  if (any) return out;
  return filter_markdown_sections(content, filter, "No matching page sections");
}

std::string filter_markdown_sections(std::string_view content, std::string_view filter, std::string_view no_match) {
  const std::string lowered = util::ascii_lower(filter);
  std::string results;
  bool any = false;
  std::string block;
  bool block_has_content = false;
  auto judge = [&] {
    if (contains_folded(block, lowered)) {
      if (any) results += "\n\n";
      results += trim(block);
      any = true;
    }
    block.clear();
    block_has_content = false;
  };
  for_each_line(content, [&](std::string_view line) {
    if (trim_start(line).starts_with('#') && block_has_content) judge();
    block += line;
    block += '\n';
    block_has_content = block_has_content || has_content(line);
  });
  if (block_has_content) judge();
  if (any) return results;

  std::string lines;
  bool matched = false;
  for_each_line(content, [&](std::string_view line) {
    if (!contains_folded(line, lowered)) return;
    if (matched) lines += '\n';
    lines += line;
    matched = true;
  });
  if (matched) return lines;
  return std::string(no_match);
}

}  // namespace corvane::read
