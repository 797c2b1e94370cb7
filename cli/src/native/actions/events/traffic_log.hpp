#pragma once
// The request log and the HAR capture kept by the event drain. Both keep
// every entry until they are emptied (the request log by "requests" with
// `clear`, the capture when its file is written or it restarts); the newest
// entry of a request id is found through an index.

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
  std::string redirect_url;
  std::int64_t encoded_data_length = -1;  // -1: unknown
  std::optional<json::Json> timing;
  std::optional<double> finished_timestamp;  // the protocol's monotonic seconds
  std::optional<std::string> body;
  bool body_base64 = false;
};

// A log whose entries carry a request id (member `Id`), oldest first.
// Several entries may share an id (a redirect chain); lookups give the
// newest. Entries never move, so a found entry stays valid until `clear`.
template <class T, std::string T::*Id>
class RequestIndexedLog {
 public:
  T& push(T entry) {
    newest_[entry.*Id] = entries_.size();
    entries_.push_back(std::move(entry));
    return entries_.back();
  }

  // The newest entry with that request id, or null.
  T* newest(std::string_view request_id) {
    auto found = newest_.find(request_id);
    return found == newest_.end() ? nullptr : &entries_[found->second];
  }

  void clear() {
    entries_.clear();
    newest_.clear();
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
  std::unordered_map<std::string, std::size_t, Hash, std::equal_to<>> newest_;  // request id -> index
};

using RequestLog = RequestIndexedLog<TrackedRequest, &TrackedRequest::requestId>;
using HarLog = RequestIndexedLog<HarEntry, &HarEntry::request_id>;

// An object's members as (name, value) texts; values that are not text
// become empty text. Anything but an object gives an empty list.
HeaderList har_extract_headers(const json::Json& headers);
// The protocol's name of a response's protocol as the HAR log's HTTP version:
// "http/1.0", "h2" and "h3" (any case) give "HTTP/1.0", "HTTP/2.0" and
// "HTTP/3.0", anything else "HTTP/1.1".
std::string har_cdp_protocol_to_http_version(std::string_view protocol);
// Text types whose bodies the HAR "text" mode keeps.
bool har_mime_is_text(std::string_view mime_type);

}  // namespace corvane::actions
