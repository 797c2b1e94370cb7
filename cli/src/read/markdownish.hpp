#pragma once
// HTML into markdown-like text, in four linear passes over the text and
// without a document tree: non-content elements removed, tags turned into
// line structure, character references decoded, white space normalised.

#include <string>
#include <string_view>

namespace corvane::read {

// The readable text of an HTML document with its headings, paragraphs, line
// breaks, list items and preformatted blocks. Never fails.
std::string html_to_markdownish(std::string_view html);

// White space collapsed inside lines (outside ``` fences; inside them only
// trailing space goes), runs of blank lines reduced to one, the ends trimmed.
std::string normalize_markdownish(std::string_view text);

}  // namespace corvane::read
