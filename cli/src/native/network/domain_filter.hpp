#pragma once
// The session's allowed-host list.

#include <string>
#include <string_view>
#include <vector>

#include "cli/src/util/result.hpp"

namespace corvane::network {

// Splits on ",", trims white space around each item, lower-cases it, writes
// a name given in Unicode in its IDNA form ("bücher.test" as
// "xn--bcher-kva.test", the form URLs carry) and drops empty items, keeping
// the given order.
std::vector<std::string> parse_domain_list(std::string_view text);

// Lower-case host patterns: "*.example.com" stands for example.com and every
// name below it, any other pattern for exactly that host. An empty list allows
// every host.
class DomainFilter {
 public:
  // From the allowed hosts joined with ",".
  explicit DomainFilter(std::string_view joined);

  const std::vector<std::string>& allowed_domains() const { return allowed_; }

  // The host in Unicode or in IDNA form.
  bool is_allowed(std::string_view host) const;
  // Passes when the URL's host is allowed (always with an empty list, and
  // for "about:blank"); else "Invalid URL: {}", "No hostname in URL: {}" or
  // "Domain '{}' is not in the allowed domains list".
  Result<void> check_url(std::string_view url) const;

 private:
  std::vector<std::string> allowed_;
};

}  // namespace corvane::network
