#pragma once
// Content that `content-visibility: auto` skips while it is off screen has
// no accessibility nodes. A capture shows it for the time of its reads: the
// page script marks such elements, adds a sheet that shows marked elements,
// and keeps a function that removes both.

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

namespace corvane::cdp {
class CdpClient;
}

namespace corvane::snapshot {

// Shows the skipped content of the session's main document; the remote
// object of the function that hides it again, or nothing when nothing was
// skipped (or the page could not be asked).
boost::asio::awaitable<std::optional<std::string>> show_skipped_content(std::shared_ptr<cdp::CdpClient> client,
                                                                        std::string session_id);

// Calls that function and releases it.
boost::asio::awaitable<void> hide_skipped_content(std::shared_ptr<cdp::CdpClient> client, std::string session_id,
                                                  std::string restore_object_id);

}  // namespace corvane::snapshot
