#pragma once
// The network-idle detector of the load-state waits.

#include <set>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "cli/src/native/cdp/client.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::browser {

// Request ids of the session still in flight.
using InFlight = std::set<std::string, std::less<>>;

// The document a navigation loads: its frame and loader.
struct NavigatedDocument {
  std::string frame_id;
  std::string loader_id;
};

// Ends once no request of the session has been in flight for 500 ms (600 ms
// of silence on the event stream also count as idle). With the document of
// a navigation, that document's load event comes first and the requests of
// the document being left do not count. Fails with "CDP connection closed"
// when the connection ends first.
boost::asio::awaitable<Result<void>> poll_network_idle(cdp::EventSubscription& events, const cdp::CdpClient& client,
                                                       std::string_view session_id, InFlight& in_flight,
                                                       const NavigatedDocument* document = nullptr);

}  // namespace corvane::browser
