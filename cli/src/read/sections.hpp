#pragma once
// Shortening a markdown text: an outline of its headings, the sections under
// the headings that match a filter, or the "#"-led blocks that match it.
// Matching folds A..Z only; nothing here fails: a miss is a short message.

#include <optional>
#include <string>
#include <string_view>

namespace corvane::read {

struct Heading {
  int level = 0;     // 1 to 6
  std::string text;  // trimmed, closing "#" removed; never empty
};

// The line as a markdown heading ("## Title ##"), or none.
std::optional<Heading> parse_markdown_heading(std::string_view line);

// "# Outline\n\nSource: {source}\n" and one indented "- " line per heading
// (those matching `filter` when given); "No headings found" or "No matching
// headings" when there are none.
std::string format_page_outline(std::string_view content, std::string_view source,
                                std::optional<std::string_view> filter);

// The sections led by a matching heading, down to the next heading of the
// same or higher rank; without one, filter_markdown_sections with
// "No matching page sections".
std::string filter_page_sections(std::string_view content, std::string_view filter);

// The blocks (each begun by a line starting with "#") whose text matches,
// else the matching lines, else `no_match`.
std::string filter_markdown_sections(std::string_view content, std::string_view filter, std::string_view no_match);

}  // namespace corvane::read
