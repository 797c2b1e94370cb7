#pragma once
// llms.txt documents: the list-item links a site gives for its pages, the
// compact index of them, and the entry that stands for one page.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/src/util/result.hpp"
#include "cli/src/util/url.hpp"

namespace corvane::read {

struct LlmsLink {
  std::string label;  // trimmed, never empty
  url::Url url;       // resolved against the base
};

// The "[label](target)" links of the list items ("- ", "* ", "+ ", "1. ",
// "1) "), in file order; images, empty parts and bad targets skipped.
std::vector<LlmsLink> parse_llms_links(std::string_view text, const url::Url& base);
// Keeps the first link of each (label A..Z folded, URL) pair, in order.
void dedupe_llms_links(std::vector<LlmsLink>& links);

// "# llms.txt\n\nSource: {}\n" and one "\n- [label](url)" per link (those
// matching `filter` in label or URL); "No matching llms.txt links" when a
// filter leaves none; the normalised text when the file has no links.
// Fails only on a source URL that does not parse.
Result<std::string> format_llms_index(std::string_view text, std::string_view source,
                                      std::optional<std::string_view> filter);

// The link standing for `target`: the first with the same document, else the
// only same-origin one whose last path segment or label slug is the target's
// last segment. Ambiguity is no match.
std::optional<LlmsLink> find_llms_link_for_target(std::string_view text, const url::Url& base,
                                                  const url::Url& target);

// The path without trailing "/", ".md" and "/index"; "/" when nothing is left.
std::string normalized_doc_path(const url::Url& url);
std::optional<std::string> doc_match_key(const url::Url& url);
std::optional<std::string> last_doc_segment(const url::Url& url);
// ASCII letters folded and digits kept, any other run one "-", ends trimmed of "-".
std::string slugify_label(std::string_view label);

}  // namespace corvane::read
