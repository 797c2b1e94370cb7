#pragma once
// The request log and the HAR capture kept by the event drain. Both keep
// every entry until they are emptied (the request log by "requests" with
// `clear`, the capture when its file is written or it restarts); the entries
// of a request id (one per redirect hop) are found through an index.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cli/src/util/json.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::actions {

// Which response bodies the HAR capture keeps: none, only text types, all
// (other types in Base64).
enum class HarContentMode { none, text, all };

// "none", "text" or "all" exactly; anything else fails with "Invalid HAR
// content mode '{}'. Valid options: all, text, none".
Result<HarContentMode> parse_har_content_mode(std::string_view text);

// One observed request of the request log.
struct TrackedRequest {
  std::string url;
  std::string method;
  json::Json headers;
  std::uint64_t timestamp = 0;  // wall clock, ms since the Unix epoch
  std::string resourceType;
  std::string requestId;
  std::optional<std::string> postData;
  std::optional<std::int64_t> status;
  std::optional<json::Json> responseHeaders;
  std::optional<std::string> mimeType;

  static constexpr auto json_record() {
    using R = TrackedRequest;
    return json::record("TrackedRequest", json::field("url", &R::url), json::field("method", &R::method),
                        json::field("headers", &R::headers), json::field("timestamp", &R::timestamp),
                        json::field("resourceType", &R::resourceType), json::field("requestId", &R::requestId),
                        json::field("postData", &R::postData), json::field("status", &R::status),
                        json::field("responseHeaders", &R::responseHeaders),
                        json::field("mimeType", &R::mimeType));
  }
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One request of the HAR capture.
struct HarEntry {
  std::string request_id;
  std::string url;
  std::string method;
  HeaderList request_headers;
  std::optional<std::string> post_data;
  std::int64_t request_body_size = 0;  // bytes of `post_data`
  std::string resource_type;
  double wall_time = 0;  // seconds since the Unix epoch; 0: not sent
  std::string http_version = "HTTP/1.1";
  std::optional<std::int64_t> status;
  std::string status_text;
  std::string mime_type;
  HeaderList response_headers;
  // The headers as they went over the wire (with Cookie, Host, Set-Cookie
  // ...), from the ExtraInfo events; they replace the two lists above.
  std::optional<HeaderList> wire_request_headers;
  std::optional<HeaderList> wire_response_headers;
  std::int64_t response_headers_size = -1;  // bytes of the response's header text; -1: unknown
  std::string redirect_url;
  std::int64_t encoded_data_length = -1;   // headers and body as received; -1: unknown
  std::int64_t response_header_bytes = -1;  // of those, received before the body; -1: unknown
  std::int64_t decoded_body_size = -1;      // the body's decoded bytes; -1: no response
  std::optional<json::Json> timing;
  std::optional<double> finished_timestamp;  // the protocol's monotonic seconds
  std::optional<std::string> body;
  bool body_base64 = false;
};

// A log whose entries carry a request id (member `Id`), oldest first.
// Several entries may share an id (the hops of a redirect chain); lookups
// give the newest. Entries never move, so a found entry stays valid until
// `clear`.
template <class T, std::string T::*Id>
class RequestIndexedLog {
 public:
  T& push(T entry) {
    hops_[entry.*Id].push_back(entries_.size());
    entries_.push_back(std::move(entry));
    return entries_.back();
  }

  // The newest entry with that request id, or null.
  T* newest(std::string_view request_id) {
    auto found = hops_.find(request_id);
    return found == hops_.end() ? nullptr : &entries_[found->second.back()];
  }

  // The entry of the request's hop `hop` (0: the first request), or null.
  T* hop(std::string_view request_id, std::size_t hop) {
    auto found = hops_.find(request_id);
    if (found == hops_.end() || hop >= found->second.size()) return nullptr;
    return &entries_[found->second[hop]];
  }

  // How many entries carry that request id.
  std::size_t hop_count(std::string_view request_id) const {
    auto found = hops_.find(request_id);
    return found == hops_.end() ? 0 : found->second.size();
  }

  void clear() {
    entries_.clear();
    hops_.clear();
  }

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };

  std::deque<T> entries_;
  std::unordered_map<std::string, std::vector<std::size_t>, Hash, std::equal_to<>> hops_;  // id -> indexes
};

using RequestLog = RequestIndexedLog<TrackedRequest, &TrackedRequest::requestId>;

// The HAR capture's entries, with the wire headers of the protocol's
// ExtraInfo events matched to them: the n-th requestWillBeSentExtraInfo
// (responseReceivedExtraInfo) of a request id belongs to its n-th hop,
// whichever of the two arrives first.
class HarLog : public RequestIndexedLog<HarEntry, &HarEntry::request_id> {
 public:
  struct WireResponse {
    HeaderList headers;
    std::int64_t headers_size = -1;  // bytes of the header text; -1: not given
  };

  HarEntry& push(HarEntry entry);
  void add_wire_request(std::string_view request_id, HeaderList headers);
  void add_wire_response(std::string_view request_id, WireResponse response);
  void clear();

 private:
  // ExtraInfo events of one request id, in arrival order; those whose hop
  // has no entry yet wait here.
  struct Wire {
    std::vector<std::optional<HeaderList>> requests;
    std::vector<std::optional<WireResponse>> responses;
  };
  static void apply(HarEntry& entry, HeaderList&& headers) { entry.wire_request_headers = std::move(headers); }
  static void apply(HarEntry& entry, WireResponse&& response);

  std::unordered_map<std::string, Wire> wire_;
};

// An object's members as (name, value) texts; values that are not text
// become empty text, and a value of several lines (the protocol joins
// repeated headers such as Set-Cookie with line breaks) gives one pair per
// line. Anything but an object gives an empty list.
HeaderList har_extract_headers(const json::Json& headers);
// The protocol's name of a response's protocol as the HAR log's HTTP version:
// "http/1.0", "h2" and "h3" (any case) give "HTTP/1.0", "HTTP/2.0" and
// "HTTP/3.0", anything else "HTTP/1.1".
std::string har_cdp_protocol_to_http_version(std::string_view protocol);
// Text types whose bodies the HAR "text" mode keeps.
bool har_mime_is_text(std::string_view mime_type);

}  // namespace corvane::actions
