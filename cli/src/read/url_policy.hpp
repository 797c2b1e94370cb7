#pragma once
// Which URLs the page reader may fetch: the read URL's normal form, the
// allowed-domain lists and the internal-address rule.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/src/read/read_options.hpp"
#include "cli/src/util/result.hpp"
#include "cli/src/util/url.hpp"

namespace corvane::read {

// Trimmed, "https://" put in front without "://", parsed, http or https with
// a host, the fragment dropped.
Result<url::Url> normalize_url(std::string_view text);

// "scheme://host[:port]", or none without a host.
std::optional<std::string> origin_key(const url::Url& url);

// An empty list allows every URL; else the host must equal an entry or, for
// "*.suffix", be the suffix or end with ".suffix" (entries trimmed, A..Z folded).
Result<void> check_allowed_url(const url::Url& url, const std::vector<std::string>& list);
Result<void> check_allowed_url_sets(const url::Url& url, const DomainSets& lists);
Result<void> check_allowed_url_for_options(const url::Url& url, const ReadOptions& options);
// The non-empty lists in force: the command's own, then the extra ones.
DomainSets allowed_domain_sets_for_options(const ReadOptions& options);
// For the browser's active tab: allowed unparsed while no list is in force.
Result<void> check_allowed_active_url_for_options(std::string_view text, const ReadOptions& options);

// Whether a numeric address (IPv4 or IPv6) lies in a special-purpose range
// the IANA registries mark not globally reachable, or is multicast; an
// address that embeds an IPv4 one (IPv4-mapped, NAT64, 6to4) is judged by
// it. Text that is no address is not.
bool is_internal_address(std::string_view address);

// The URL text without its user info ("user:password@"); other text as it is.
std::string without_user_info(std::string_view text);

}  // namespace corvane::read
