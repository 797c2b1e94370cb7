/*
 * Holds a list of host patterns and tests hosts and URLs against it. Patterns are normalised once,
 * when the list is parsed, and a tested host goes through the same normalisation, so matching is a
 * plain byte comparison. The URL check extracts the host and leaves the decision to the host
 * check.
 */
#include "cli/src/native/network/domain_filter.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "cli/src/util/text.hpp"
#include "cli/src/util/url.hpp"

namespace corvane::network {
namespace {

// The root locale keeps the result independent of the user's language, where for example Turkish
// rules would lower "I" differently.
std::string lower(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

using util::trim;

bool ascii(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// A lower-case host (or "*." and a suffix) as the URL parser writes hosts:
// a name in Unicode becomes its IDNA form; one that is no valid host stays
// as it is and matches nothing.
std::string host_key(std::string_view text) {
  std::string name = lower(text);
  if (ascii(name)) return name;
  // The parser sees only the part after "*.", and the prefix is put back on its result.
  const bool wildcard = name.starts_with("*.");
  const std::string_view domain = std::string_view(name).substr(wildcard ? 2 : 0);
  auto parsed = url::parse(fmt::format("http://{}/", domain));
  // A port shows that the text was more than a host, so "bücher.test:8080" is returned merely
  // lower-cased.
  if (!parsed || !parsed->host || parsed->port) return name;
  return wildcard ? "*." + *parsed->host : *parsed->host;
}

bool is_blank_page(std::string_view url) {
  auto parsed = url::parse(url);
  return parsed && parsed->scheme == "about" && parsed->path == "blank";
}

}  // namespace

std::vector<std::string> parse_domain_list(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  // For "a,,b" start goes 0, 2, 3 and then 5, which is past the size of 4 and ends the loop; the
  // empty middle item is dropped.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    auto item = trim(text.substr(start, comma - start));
    if (!item.empty()) out.push_back(host_key(item));
    start = comma + 1;
  }
  return out;
}

DomainFilter::DomainFilter(std::string_view joined) : allowed_(parse_domain_list(joined)) {}

bool DomainFilter::is_allowed(std::string_view host) const {
  if (allowed_.empty()) return true;
  const std::string name = host_key(host);
  for (const auto& pattern : allowed_) {
    if (pattern.starts_with("*.")) {
      std::string_view suffix = std::string_view(pattern).substr(2);
      if (name == suffix) return true;
      // The dot test keeps matches on label borders: "a.example.com" passes for "*.example.com",
      // while "notexample.com" has a "t" before the suffix and does not.
      if (name.size() > suffix.size() && name.ends_with(suffix) && name[name.size() - suffix.size() - 1] == '.') {
        return true;
      }
    } else if (name == pattern) {
      return true;
    }
  }
  return false;
}

Result<void> DomainFilter::check_url(std::string_view url) const {
  // The blank page has no host and would otherwise fail the hostname test below.
  if (allowed_.empty() || is_blank_page(url)) return {};
  auto parsed = url::parse(url);
  if (!parsed) return fail(fmt::format("Invalid URL: {}", url));
  if (!parsed->host || parsed->host->empty()) return fail(fmt::format("No hostname in URL: {}", url));
  if (!is_allowed(*parsed->host)) {
    return fail(fmt::format("Domain '{}' is not in the allowed domains list", *parsed->host));
  }
  return {};
}

}  // namespace corvane::network
