#pragma once
// Writing saved web storage back into the browser, origin by origin, in
// documents of each origin that the engine serves itself, so that no request
// reaches an origin and no origin's real page (nor its service worker) runs.
//
// Origins with local entries only are written in targets of the load's own,
// several side by side, each answering every request of its own with the
// page: the user's tab is not touched. Session storage belongs to the tab,
// so an origin with session entries is written in the tab itself: a session
// of the engine's own on the page intercepts exactly those roots (the
// newest session's interception sees a request first, so routes and the
// domain filter never see them), and the tab then goes back to the entry it
// showed. Either way the entries are written once the page shows a
// document of the origin, which the write checks.
//
//   auto writing = state::write_origin_storage(client, page_session, document.origins, time_given_ms);
//   Result<state::WrittenOrigins> written = co_await std::move(writing);

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "cli/src/native/state/storage_state.hpp"

namespace corvane::cdp {
class CdpClient;
}

namespace corvane::state {

struct WrittenOrigins {
  // The origins written into, as the browser serializes them.
  std::vector<std::string> written;
  // "{origin}: {reason}" for an origin not written (not http or https, not
  // an origin, a navigation the browser refused, no document of the origin
  // within 5 s), "{origin} {area} '{name}': {reason}" for an entry or a
  // database ("indexedDB") the page refused, with the browser's text.
  std::vector<std::string> skipped;
  // The `indexedDB` members of the document's origins, by origin as the
  // browser serializes it (filled by `load_state`): the session keeps them
  // for its later saves, which do not read databases.
  std::map<std::string, Json> indexed_db;
};

// Writes the entries and databases of each origin that has any. Origins
// are parsed and serialized as the URL rules say before they are served.
// Fails with "Loading state ran out of time ({} ms); origins not written: {}"
// when `time_given_ms` runs out first, or with the message of a command the
// write cannot do without (the page's target, a target or session of its
// own, its interception, a navigation of the tab).
boost::asio::awaitable<Result<WrittenOrigins>> write_origin_storage(std::shared_ptr<cdp::CdpClient> client,
                                                                    std::string page_session,
                                                                    const std::vector<OriginStorage>& origins,
                                                                    std::uint64_t time_given_ms);

}  // namespace corvane::state
