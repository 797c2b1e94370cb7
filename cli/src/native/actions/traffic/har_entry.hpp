#pragma once
// One captured request as an entry of an HTTP Archive 1.2 log: its request
// and response with their cookies, headers and query string, the content,
// the start time and the timings drawn from the protocol's timing record.

#include <chrono>
#include <string_view>

#include "cli/src/native/actions/events/traffic_log.hpp"
#include "cli/src/util/json.hpp"

namespace corvane::actions {

// The HAR entry object of `entry`. `now` stands in for the start time when
// the entry has no usable wall time (0 or less, or outside the years 0 to
// 9999).
json::Json har_entry_to_json(const HarEntry& entry,
                             std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// A Cookie header's value as [{name, value}...]: pieces split at ";",
// trimmed, empty pieces skipped, each split at its first "=".
json::Json har_parse_request_cookies(std::string_view cookie_header);
// A URL's query decoded as a form ("+" a blank, percent escapes decoded) as
// [{name, value}...]; empty for a URL that does not parse or has no query.
json::Json har_parse_query_string(std::string_view url);

// `startedDateTime`'s form: RFC 3339 in UTC with the nanoseconds' trailing
// zeros removed ("2024-01-02T03:04:05.5Z"); null outside the years 0 to 9999.
std::optional<std::string> har_date_time(std::int64_t seconds, std::uint32_t nanoseconds);

}  // namespace corvane::actions
