#pragma once
// The `vitals` command: Core Web Vitals and React's timing marks of one
// page load, observed by a page script installed before the load.

#include <string>

#include <boost/asio/awaitable.hpp>

#include "cli/src/native/actions/state.hpp"
#include "cli/src/util/json.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::actions {

// `url` (optional: navigate there, else reload). Data: {cls, fcp,
// hydratedComponents, hydration, inp, lcp, phases, ttfb, url}.
boost::asio::awaitable<Result<Json>> handle_vitals(DaemonState& state, const Json& command);

// The answer from what the reader script collected ({cwv, timing, ttfb}) and
// the page's URL: scheduler phases and the hydration window from the marks
// of the "Scheduler ⚛" group, hydrated components (longest first) from the
// "Components ⚛" track's "tertiary" marks.
Json vitals_summary(const Json& collected, std::string url);

}  // namespace corvane::actions
