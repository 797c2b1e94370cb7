#include "cli/src/read/url_policy.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include <fmt/format.h>

#include "cli/src/read/read_text.hpp"
#include "cli/src/util/text.hpp"

namespace corvane::read {

using util::ascii_lower;

Result<url::Url> normalize_url(std::string_view text) {
  std::string_view trimmed = trim(text);
  if (trimmed.empty()) return fail("Read URL is empty");
  std::string candidate = trimmed.find("://") == std::string_view::npos ? fmt::format("https://{}", trimmed)
                                                                         : std::string(trimmed);
  auto parsed = url::parse(candidate);
  if (!parsed) return fail(fmt::format("Invalid read URL: {}", parsed.error()));
  if (parsed->scheme != "http" && parsed->scheme != "https")
    return fail(fmt::format("Unsupported read URL scheme '{}': use http or https", parsed->scheme));
  if (!parsed->host || parsed->host->empty()) return fail("Read URL must include a host");
  parsed->fragment.reset();
  return parsed;
}

std::optional<std::string> origin_key(const url::Url& url) {
  if (!url.host) return std::nullopt;
  if (url.port) return fmt::format("{}://{}:{}", url.scheme, *url.host, *url.port);
  return fmt::format("{}://{}", url.scheme, *url.host);
}

Result<void> check_allowed_url(const url::Url& url, const std::vector<std::string>& list) {
  if (list.empty()) return {};
  if (!url.host || url.host->empty()) return fail(fmt::format("No hostname in URL: {}", url::serialize(url)));
  const std::string host = ascii_lower(*url.host);
  for (const auto& raw : list) {
    std::string entry = ascii_lower(util::trim(raw));
    if (entry.empty()) continue;
    if (entry.starts_with("*.")) {
      std::string_view suffix = std::string_view(entry).substr(2);
      if (host == suffix || (host.size() > suffix.size() && host.ends_with(suffix) &&
                             host[host.size() - suffix.size() - 1] == '.'))
        return {};
    } else if (host == entry) {
      return {};
    }
  }
  return fail(fmt::format("Domain '{}' is not in the allowed domains list", *url.host));
}

Result<void> check_allowed_url_sets(const url::Url& url, const DomainSets& lists) {
  for (const auto& list : lists)
    if (auto allowed = check_allowed_url(url, list); !allowed) return allowed;
  return {};
}

Result<void> check_allowed_url_for_options(const url::Url& url, const ReadOptions& options) {
  if (auto allowed = check_allowed_url(url, options.allowed_domains); !allowed) return allowed;
  return check_allowed_url_sets(url, options.extra_domain_sets);
}

DomainSets allowed_domain_sets_for_options(const ReadOptions& options) {
  DomainSets sets;
  if (!options.allowed_domains.empty()) sets.push_back(options.allowed_domains);
  for (const auto& list : options.extra_domain_sets)
    if (!list.empty()) sets.push_back(list);
  return sets;
}

Result<void> check_allowed_active_url_for_options(std::string_view text, const ReadOptions& options) {
  if (allowed_domain_sets_for_options(options).empty()) return {};
  auto parsed = url::parse(text);
  if (!parsed) return fail(fmt::format("Invalid active tab URL: {}", parsed.error()));
  if (parsed->scheme != "http" && parsed->scheme != "https")
    return fail(fmt::format("Active tab URL scheme '{}' is not allowed by domain filter", parsed->scheme));
  return check_allowed_url_for_options(*parsed, options);
}

namespace {

bool internal_ipv4(std::uint32_t a) {
  return (a >> 24) == 127 ||                  // loopback
         (a >> 24) == 10 ||                   // private
         (a >> 20) == ((172u << 4) | 1) ||    // 172.16.0.0/12
         (a >> 16) == ((192u << 8) | 168) ||  // 192.168.0.0/16
         (a >> 16) == ((169u << 8) | 254) ||  // link-local
         a == 0;                              // unspecified
}

}  // namespace

bool is_internal_address(std::string_view address) {
  std::string text(address);
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return internal_ipv4(ntohl(v4.s_addr));
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) != 1) return false;
  const std::uint8_t* b = v6.s6_addr;
  static constexpr std::array<std::uint8_t, 12> kMappedPrefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (std::memcmp(b, kMappedPrefix.data(), kMappedPrefix.size()) == 0)
    return internal_ipv4(std::uint32_t(b[12]) << 24 | std::uint32_t(b[13]) << 16 | std::uint32_t(b[14]) << 8 | b[15]);
  bool zero_prefix = std::all_of(b, b + 15, [](std::uint8_t x) { return x == 0; });
  if (zero_prefix && (b[15] == 0 || b[15] == 1)) return true;  // unspecified, loopback
  if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return true;      // link-local fe80::/10
  return (b[0] & 0xFE) == 0xFC;                                  // unique-local fc00::/7
}

std::string without_user_info(std::string_view text) {
  auto scheme_end = text.find("://");
  std::size_t authority = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
  auto authority_end = text.find_first_of("/?#\\", authority);
  auto at = text.substr(0, authority_end).rfind('@');
  if (at == std::string_view::npos || at < authority) return std::string(text);
  std::string out(text.substr(0, authority));
  out.append(text.substr(at + 1));
  return out;
}

}  // namespace corvane::read
