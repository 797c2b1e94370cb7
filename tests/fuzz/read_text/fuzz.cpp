// The page reader's text readers: HTML to markdown-like text, the
// normalisation, llms.txt links and index, outlines and section filters.

#include <cstdint>
#include <string>

#include "cli/src/read/llms.hpp"
#include "cli/src/read/markdownish.hpp"
#include "cli/src/read/sections.hpp"
#include "tests/fuzz/fuzz_support.hpp"

using namespace corvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::text_of(data, size);
  std::string markdown = read::html_to_markdownish(text);
  // The result is normalised: never two blank lines in a row, and normalising it again changes nothing.
  fuzz::expect(markdown.find("\n\n\n") == std::string::npos, "two blank lines in a row");
  fuzz::expect(read::normalize_markdownish(markdown) == markdown, "normalising is not stable");

  static const url::Url base = *url::parse("https://d.test/docs/llms.txt");
  static const url::Url target = *url::parse("https://d.test/docs/guide");
  for (const auto& link : read::parse_llms_links(text, base)) {
    fuzz::expect(!link.label.empty(), "a link without a label");
    (void)read::doc_match_key(link.url);
    (void)read::slugify_label(link.label);
  }
  (void)read::format_llms_index(text, "https://d.test/docs/llms.txt", text.substr(0, size % 4));
  (void)read::find_llms_link_for_target(text, base, target);

  std::string_view filter = text.substr(0, size % 3);
  (void)read::format_page_outline(text, "s", filter);
  (void)read::filter_page_sections(text, filter);
  (void)read::filter_markdown_sections(markdown, filter, "none");
  return 0;
}
