#include "cli/src/read/url_policy.hpp"

#include <arpa/inet.h>

#include <array>
#include <charconv>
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

// What a connection to an address of a range reaches.
enum class Reach : std::uint8_t {
  internal,
  global,    // marked globally reachable, inside a range that is not
  embedded,  // the IPv4 address held from byte `v4_at` on decides
};

struct SpecialRange {
  std::string_view prefix;  // "address/length", IPv4 or IPv6
  Reach reach;
  std::size_t v4_at = 0;
};

// The special-purpose ranges of the IANA IPv4 and IPv6 address registries
// that are not globally reachable, the reachable ones inside them, multicast,
// and the ranges that embed an IPv4 address. IPv4 addresses are looked up as
// IPv4-mapped ones. The most specific range that holds an address decides;
// an address in none is public.
constexpr std::array<SpecialRange, 37> kSpecialRanges = {{
    {"0.0.0.0/8", Reach::internal},        // "this network"
    {"10.0.0.0/8", Reach::internal},       // private use
    {"100.64.0.0/10", Reach::internal},    // shared address space
    {"127.0.0.0/8", Reach::internal},      // loopback
    {"169.254.0.0/16", Reach::internal},   // link-local
    {"172.16.0.0/12", Reach::internal},    // private use
    {"192.0.0.0/24", Reach::internal},     // protocol assignments
    {"192.0.0.9/32", Reach::global},       // port control anycast
    {"192.0.0.10/32", Reach::global},      // relay anycast
    {"192.0.2.0/24", Reach::internal},     // documentation
    {"192.168.0.0/16", Reach::internal},   // private use
    {"198.18.0.0/15", Reach::internal},    // benchmarking
    {"198.51.100.0/24", Reach::internal},  // documentation
    {"203.0.113.0/24", Reach::internal},   // documentation
    {"224.0.0.0/4", Reach::internal},      // multicast
    {"240.0.0.0/4", Reach::internal},      // reserved, limited broadcast
    {"::/128", Reach::internal},           // unspecified
    {"::1/128", Reach::internal},          // loopback
    {"64:ff9b::/96", Reach::embedded, 12}, // IPv4/IPv6 translation
    {"64:ff9b:1::/48", Reach::internal},   // local-use translation
    {"100::/64", Reach::internal},         // discard-only
    {"100:0:0:1::/64", Reach::internal},   // dummy prefix
    {"2001::/23", Reach::internal},        // protocol assignments (Teredo among them)
    {"2001:1::1/128", Reach::global},      // port control anycast
    {"2001:1::2/128", Reach::global},      // relay anycast
    {"2001:1::3/128", Reach::global},      // service registration anycast
    {"2001:3::/32", Reach::global},        // multicast tunnelling
    {"2001:4:112::/48", Reach::global},    // AS112
    {"2001:20::/28", Reach::global},       // ORCHIDv2
    {"2001:30::/28", Reach::global},       // drone entity tags
    {"2001:db8::/32", Reach::internal},    // documentation
    {"2002::/16", Reach::embedded, 2},     // 6to4
    {"3fff::/20", Reach::internal},        // documentation
    {"5f00::/16", Reach::internal},        // segment routing
    {"fc00::/7", Reach::internal},         // unique-local
    {"fe80::/10", Reach::internal},        // link-local
    {"ff00::/8", Reach::internal},         // multicast
}};

using Address = std::array<std::uint8_t, 16>;

// The IPv4-mapped IPv6 address of the IPv4 address in `v4` (4 bytes).
Address mapped(const void* v4) {
  Address address{};
  address[10] = address[11] = 0xFF;
  std::memcpy(address.data() + 12, v4, 4);
  return address;
}

// IPv4 text as its IPv4-mapped IPv6 address, IPv6 text as it is.
std::optional<Address> parse_address(std::string_view text) {
  const std::string copy(text);
  in_addr v4{};
  if (inet_pton(AF_INET, copy.c_str(), &v4) == 1) return mapped(&v4.s_addr);
  in6_addr v6{};
  if (inet_pton(AF_INET6, copy.c_str(), &v6) != 1) return std::nullopt;
  Address address{};
  std::memcpy(address.data(), v6.s6_addr, 16);
  return address;
}

struct ParsedRange {
  Address prefix;
  std::size_t length;  // in bits, IPv4 ranges counted as IPv4-mapped
  Reach reach;
  std::size_t v4_at;
};

std::vector<ParsedRange> parse_ranges() {
  std::vector<ParsedRange> ranges;
  for (const auto& range : kSpecialRanges) {
    const std::size_t slash = range.prefix.find('/');
    const std::string_view text = range.prefix.substr(0, slash);
    std::size_t length = 0;
    std::from_chars(range.prefix.data() + slash + 1, range.prefix.data() + range.prefix.size(), length);
    if (text.find(':') == std::string_view::npos) length += 96;
    ranges.push_back({*parse_address(text), length, range.reach, range.v4_at});
  }
  return ranges;
}

bool starts_with_prefix(const Address& address, const ParsedRange& range) {
  const std::size_t whole = range.length / 8;
  if (std::memcmp(address.data(), range.prefix.data(), whole) != 0) return false;
  const std::size_t bits = range.length % 8;
  if (bits == 0) return true;
  const auto mask = static_cast<std::uint8_t>(0xFF << (8 - bits));
  return (address[whole] & mask) == (range.prefix[whole] & mask);
}

bool internal(const Address& address) {
  static const std::vector<ParsedRange> ranges = parse_ranges();
  const ParsedRange* found = nullptr;
  for (const auto& range : ranges)
    if (starts_with_prefix(address, range) && (!found || range.length > found->length)) found = &range;
  if (!found) return false;
  if (found->reach != Reach::embedded) return found->reach == Reach::internal;
  return internal(mapped(address.data() + found->v4_at));  // a mapped address embeds no further one
}

}  // namespace

bool is_internal_address(std::string_view address) {
  auto parsed = parse_address(address);
  return parsed && internal(*parsed);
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
