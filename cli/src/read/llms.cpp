/*
 * Extracts links from the list items of an llms.txt text and puts them to two uses.
 * `parse_llms_links` finds and resolves them and `dedupe_llms_links` drops repeats; both uses
 * start with these two steps in that order. `format_llms_index` then prints the links, optionally
 * filtered, while `find_llms_link_for_target` looks for the one that stands for a given page. The
 * path and slug helpers give URLs and labels a common form for that search.
 */
#include "cli/src/read/llms.hpp"

#include <unordered_set>

#include <fmt/format.h>

#include "cli/src/read/markdownish.hpp"
#include "cli/src/read/read_text.hpp"
#include "cli/src/read/url_policy.hpp"
#include "cli/src/util/text.hpp"

namespace corvane::read {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// What follows a list marker, or none when the line is no list item.
std::optional<std::string_view> list_item_rest(std::string_view line) {
  line = trim_start(line);
  if (line.size() >= 2 && (line[0] == '-' || line[0] == '*' || line[0] == '+') && line[1] == ' ')
    return line.substr(2);
  std::size_t digits = 0;
  while (digits < line.size() && is_digit(line[digits])) ++digits;
  // At least two characters must follow the digits, which keeps both reads below in range. "12.
  // [A](a.md)" has two digits, so the rest starts at index 4; "1." alone is no item.
  if (digits == 0 || digits + 1 >= line.size()) return std::nullopt;
  if ((line[digits] != '.' && line[digits] != ')') || line[digits + 1] != ' ') return std::nullopt;
  return line.substr(digits + 2);
}

// The first run of non-space characters, without "<" and then ">" at its ends.
std::string_view link_target(std::string_view text) {
  // Stopping at the first space drops a link title: <a.md> "Title" gives a.md.
  text = trim_start(text);
  std::size_t end = 0;
  for (std::size_t next = 0; end < text.size() && !space_at(text, end, next);) end = next;
  text = text.substr(0, end);
  for (char c : {'<', '>'}) {
    while (!text.empty() && text.front() == c) text.remove_prefix(1);
    while (!text.empty() && text.back() == c) text.remove_suffix(1);
  }
  return text;
}

void parse_item_links(std::string_view rest, const url::Url& base, std::vector<LlmsLink>& links) {
  std::size_t at = 0;
  while (true) {
    std::size_t open = rest.find('[', at);
    if (open == std::string_view::npos) return;
    // A "[" after "!" opens an image, so the search resumes just behind that bracket.
    if (open > 0 && rest[open - 1] == '!') {
      at = open + 1;
      continue;
    }
    std::size_t middle = rest.find("](", open + 1);
    if (middle == std::string_view::npos) return;
    std::size_t close = rest.find(')', middle + 2);
    if (close == std::string_view::npos) return;
    std::string_view label = trim(rest.substr(open + 1, middle - open - 1));
    std::string_view target = link_target(rest.substr(middle + 2, close - middle - 2));
    // A link with an empty label or target, or one that does not resolve against the base, is
    // passed over and the scan goes on behind its ")".
    if (!label.empty() && !target.empty())
      if (auto resolved = url::resolve(base, target)) links.push_back({std::string(label), std::move(*resolved)});
    at = close + 1;
  }
}

}  // namespace

std::vector<LlmsLink> parse_llms_links(std::string_view text, const url::Url& base) {
  std::vector<LlmsLink> links;
  for_each_line(text, [&](std::string_view line) {
    if (auto rest = list_item_rest(line)) parse_item_links(*rest, base, links);
  });
  return links;
}

void dedupe_llms_links(std::vector<LlmsLink>& links) {
  std::unordered_set<std::string> seen;
  std::erase_if(links, [&](const LlmsLink& link) {
    // Label case is ignored, but the URL must match as serialized, so one label with two URLs
    // stays twice. The NUL marks where the label ends, so that different label and URL pairs do
    // not run together into one key. The first occurrence is kept with its own spelling.
    std::string key = util::ascii_lower(link.label);
    key += '\0';
    key += url::serialize(link.url);
    return !seen.insert(std::move(key)).second;
  });
}

Result<std::string> format_llms_index(std::string_view text, std::string_view source,
                                      std::optional<std::string_view> filter) {
  auto base = url::parse(source);
  if (!base) return fail(fmt::format("Invalid llms.txt URL: {}", base.error()));
  auto links = parse_llms_links(text, *base);
  dedupe_llms_links(links);
  if (filter) {
    const std::string lowered = util::ascii_lower(*filter);
    std::erase_if(links, [&](const LlmsLink& link) {
      return !contains_folded(link.label, lowered) && !contains_folded(url::serialize(link.url), lowered);
    });
    // This return comes before the fallback below, so a filtered request gets this message even
    // when the text had no links at all; an unfiltered one gets the text itself, normalized.
    if (links.empty()) return std::string("No matching llms.txt links");
  }
  if (links.empty()) return normalize_markdownish(text);
  std::string out = fmt::format("# llms.txt\n\nSource: {}\n", source);
  for (const auto& link : links) out += fmt::format("\n- [{}]({})", link.label, url::serialize(link.url));
  return out;
}

// Brings the spellings of a page's path together: "/docs/", "/docs.md" and "/docs/index.md" all
// give "/docs", and "/index.md" gives "/". Trailing slashes go first so that the suffixes behind
// them are recognised, and ".md" goes before "/index" for the same reason. Letter case is kept.
std::string normalized_doc_path(const url::Url& url) {
  std::string_view path = url.path;
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return "/";
  if (path.ends_with(".md")) path.remove_suffix(3);
  if (path.ends_with("/index")) {
    path.remove_suffix(6);
    if (path.empty()) return "/";
  }
  return std::string(path);
}

std::optional<std::string> doc_match_key(const url::Url& url) {
  auto origin = origin_key(url);
  if (!origin) return std::nullopt;
  return *origin + normalized_doc_path(url);
}

std::optional<std::string> last_doc_segment(const url::Url& url) {
  std::string path = normalized_doc_path(url);
  std::string_view view = path;
  while (!view.empty() && view.back() == '/') view.remove_suffix(1);
  auto slash = view.rfind('/');
  std::string_view last = slash == std::string_view::npos ? view : view.substr(slash + 1);
  if (last.empty()) return std::nullopt;
  return util::ascii_lower(last);
}

// Runs of other characters become one "-", with none left at the ends: "API & Auth" gives
// "api-auth". A non-ASCII character counts once, through its first byte, so "Café Guide" gives
// "caf-guide".
std::string slugify_label(std::string_view label) {
  std::string slug;
  for (char c : label) {
    char lowered = util::ascii_lower(c);
    if ((lowered >= 'a' && lowered <= 'z') || is_digit(lowered)) {
      slug += lowered;
    } else if (static_cast<unsigned char>(c) >= 0x80 && (static_cast<unsigned char>(c) & 0xC0) == 0x80) {
      continue;  // the rest of a character already counted
    } else if (!slug.ends_with('-')) {
      slug += '-';
    }
  }
  std::string_view view = slug;
  while (!view.empty() && view.front() == '-') view.remove_prefix(1);
  while (!view.empty() && view.back() == '-') view.remove_suffix(1);
  return std::string(view);
}

// An equal origin and normalized path wins at once, the first such link in list order. Failing
// that, links on the target's origin are compared by last path segment or by label slug: for the
// target "/guide/setup", a link labelled "Setup" to "/v2/install" matches.
std::optional<LlmsLink> find_llms_link_for_target(std::string_view text, const url::Url& base,
                                                  const url::Url& target) {
  auto target_key = doc_match_key(target);
  if (!target_key) return std::nullopt;
  auto links = parse_llms_links(text, base);
  dedupe_llms_links(links);
  for (const auto& link : links)
    if (doc_match_key(link.url) == target_key) return link;
  auto target_origin = origin_key(target);
  auto target_segment = last_doc_segment(target);
  if (!target_origin || !target_segment) return std::nullopt;
  const LlmsLink* only = nullptr;
  for (const auto& link : links) {
    if (origin_key(link.url) != target_origin) continue;
    if (last_doc_segment(link.url) != target_segment && slugify_label(link.label) != *target_segment) continue;
    // A second candidate makes the looser match ambiguous, so none is returned rather than a
    // guess.
    if (only) return std::nullopt;
    only = &link;
  }
  if (!only) return std::nullopt;
  return *only;
}

}  // namespace corvane::read
