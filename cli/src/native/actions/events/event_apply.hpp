#pragma once
// The asynchronous half of the event drain: `DaemonState::
// apply_drained_events` acts on one batch (screencast acknowledgements,
// pages destroyed, attached, created and changed, new protocol sessions
// prepared, HAR bodies fetched, the iframe sessions refreshed), and
// `DaemonState::drain_cdp_events_background` runs both halves.
//
// While the request-interception task runs it owns the network controls and
// the resume of every target the browser attaches; the apply step then only
// enables what the task leaves out and keeps the page list in step. Without
// that task the apply step prepares and resumes the sessions itself.

#include <cstddef>
#include <string_view>

#include "cli/src/native/actions/events/event_drain.hpp"
#include "cli/src/native/network/domain_filter.hpp"

namespace corvane::actions {

// Limits of the HAR body fetch: per body, and in total since capture began.
inline constexpr std::size_t kHarBodyLimit = 2 * 1024 * 1024;
inline constexpr std::uint64_t kHarBodyTotalLimit = 64ull * 1024 * 1024;

// A page that showed a disallowed site when it was found: a URL other than
// "" and "about:blank" that parses and has a host the filter refuses.
bool should_blank_existing_url(std::string_view url, const network::DomainFilter& filter);

}  // namespace corvane::actions
