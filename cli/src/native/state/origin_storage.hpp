#pragma once
// The web storage of origins, read in a page of each origin: the active page
// in place, other origins in one temporary target of the engine's own whose
// every request is answered with an empty page, so the sites are never
// contacted and the active page is not disturbed.

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "cli/src/native/state/storage_state.hpp"

namespace corvane::cdp {
class CdpClient;
}

namespace corvane::state {

// "<html><head><link rel="icon" href="data:,"></head></html>" in Base64: the
// empty page that answers the engine's own navigations, with an icon of its
// own, so the browser asks the origin for no favicon.
inline constexpr std::string_view kServedPageBase64 =
    "PGh0bWw+PGhlYWQ+PGxpbmsgcmVsPSJpY29uIiBocmVmPSJkYXRhOiwiPjwvaGVhZD48L2h0bWw+";

// The page script that reports `location.origin` and both storage areas
// (an area the page may not read is an empty list).
std::string_view storage_script();

// Answers a "Fetch.requestPaused" event's request (its `params`) on
// `session` with a 200 "text/html" page of that body, without awaiting the
// reply, so events keep flowing meanwhile. False when the event names no
// request or the command could not be written.
boost::asio::awaitable<bool> answer_with_page(cdp::CdpClient& client, const std::string& session,
                                              const Json& paused, std::string_view body_base64);

// Adds the origins of a "Page.getFrameTree" node's frame and of all its
// descendants; opaque origins and unparsable URLs add nothing.
void collect_frame_origins(const Json& node, std::set<std::string>& origins);

// The record of a page's report: none unless it is an object with an origin
// other than "" and "null"; an area that does not read as entries is empty.
std::optional<OriginStorage> parse_origin_storage(const Json& value);

// Runs `script` in the page session and reads its report; none on failure.
boost::asio::awaitable<std::optional<OriginStorage>> eval_origin_storage(cdp::CdpClient& client,
                                                                         std::string session_id,
                                                                         std::string_view script);

// "{origin}/": the origin without trailing slashes, then one.
std::string origin_root(std::string_view origin);

// What a temporary target read: the records that hold entries, and the
// origins it could not read (no load within the limits, no report).
struct CollectedStorage {
  std::vector<OriginStorage> records;
  std::vector<std::string> skipped;
};

// Opens a temporary target, reads the origins there one after another (at
// most 5 s each, given up after 2 s without an event) and closes it. Fails
// only when the target cannot be created, attached or given its domains.
boost::asio::awaitable<Result<CollectedStorage>> collect_storage_via_temp_target(
    cdp::CdpClient& client, std::vector<std::string> origins, std::string_view script);
// Its inner step, while the target exists.
boost::asio::awaitable<Result<CollectedStorage>> collect_storage_in_target(
    cdp::CdpClient& client, const std::string& target_id, const std::vector<std::string>& origins,
    std::string_view script);

}  // namespace corvane::state
