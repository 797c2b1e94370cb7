#pragma once
// The page-side half of the allowed-domain filter.

#include <string>
#include <vector>

namespace corvane::network {

// The page script that refuses the page's requests, sockets, beacons and
// workers to hosts outside `hosts` and disables peer connections, in
// windows and worker scopes: one immediately invoked function with the list
// as a JSON array ("[]" should the list not serialize).
std::string domain_filter_script(const std::vector<std::string>& hosts);

}  // namespace corvane::network
