// The active page's set of attached out-of-process iframe sessions.

#include "cli/src/native/a11y/frame_targets.hpp"
#include "cli/src/native/actions/state.hpp"

namespace corvane::actions {

// Every path replaces or empties the set, so ids of a previously active page don't outlast the
// call; until the query completes, the old set stays visible.
boost::asio::awaitable<void> DaemonState::refresh_active_iframe_sessions() {
  if (!browser || iframe_sessions.empty()) {
    active_iframe_sessions.clear();
    co_return;
  }
  auto page = browser->active_session_id();
  if (!page) {
    active_iframe_sessions.clear();
    co_return;
  }
  auto asking = a11y::active_iframe_session_ids(*browser->client, std::move(*page), iframe_sessions);
  auto found = co_await std::move(asking);
  // A failed query empties the set too.
  if (found) active_iframe_sessions = std::move(*found);
  else active_iframe_sessions.clear();
}

}  // namespace corvane::actions
