#include "cli/src/native/network/domain_filter.hpp"

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "cli/src/util/text.hpp"
#include "cli/src/util/url.hpp"

namespace corvane::network {
namespace {

std::string lower(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

using util::trim;

}  // namespace

std::vector<std::string> parse_domain_list(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    auto item = trim(text.substr(start, comma - start));
    if (!item.empty()) out.push_back(lower(item));
    start = comma + 1;
  }
  return out;
}

DomainFilter::DomainFilter(std::string_view joined) : allowed_(parse_domain_list(joined)) {}

bool DomainFilter::is_allowed(std::string_view host) const {
  if (allowed_.empty()) return true;
  const std::string name = lower(host);
  for (const auto& pattern : allowed_) {
    if (pattern.starts_with("*.")) {
      std::string_view suffix = std::string_view(pattern).substr(2);
      if (name == suffix) return true;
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
  if (allowed_.empty()) return {};
  auto parsed = url::parse(url);
  if (!parsed) return fail(fmt::format("Invalid URL: {}", url));
  if (!parsed->host || parsed->host->empty()) return fail(fmt::format("No hostname in URL: {}", url));
  if (!is_allowed(*parsed->host)) {
    return fail(fmt::format("Domain '{}' is not in the allowed domains list", *parsed->host));
  }
  return {};
}

}  // namespace corvane::network
