/*
 * Fills the page script's host placeholder with the allowed list as JSON.
 */
#include "cli/src/native/network/filter_script.hpp"

#include <string_view>

#include "cli/src/native/network/domain_filter.js.hpp"
#include "cli/src/util/json.hpp"

namespace corvane::network {

std::string domain_filter_script(const std::vector<std::string>& hosts) {
  constexpr std::string_view kHosts = "__HOSTS__";
  std::string list = "[]";
  try {
    // Invalid UTF-8 in a host is replaced in the output instead of making the dump throw.
    list = json::Json(hosts).dump(-1, ' ', false, json::Json::error_handler_t::replace);
  } catch (const std::exception&) {
  }
  std::string script(page_js::domain_filter);
  // The script must contain the placeholder, or replace throws std::out_of_range.
  script.replace(script.find(kHosts), kHosts.size(), list);
  return script;
}

}  // namespace corvane::network
