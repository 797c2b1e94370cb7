#pragma once
// The request log and the HAR capture kept by the event drain. Tracking can
// stay on for a whole session, so both are rings: at capacity the oldest
// entry goes. The newest entry of a request id is found through an index.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cli/src/util/json.hpp"

namespace corvane::actions {

// Entries kept by the request log and by the HAR capture.
inline constexpr std::size_t kRequestLogCapacity = 5000;
inline constexpr std::size_t kHarEntryCapacity = 5000;

// Which response bodies the HAR capture keeps.
enum class HarContentMode { none, text, all };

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
  std::string method;
  std::string url;
  std::optional<double> wall_time;
  HeaderList request_headers;
  std::optional<std::string> post_data;
  std::string resource_type;
  std::string http_version = "HTTP/1.1";
  std::optional<std::int64_t> status;
  std::string status_text;
  std::string mime_type;
  HeaderList response_headers;
  std::string redirect_url;
  std::int64_t encoded_data_length = -1;  // -1: unknown
  std::optional<json::Json> timing;
  std::optional<double> finish_time;
  std::optional<std::string> body;
  bool base64 = false;
};

// A bounded log whose entries carry a request id (member `Id`). Several
// entries may share an id (a redirect chain); lookups give the newest.
template <class T, std::string T::*Id>
class RequestRing {
 public:
  explicit RequestRing(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

  // Appends, dropping the oldest entry at capacity.
  T& push(T entry) {
    if (entries_.size() == capacity_) drop_oldest();
    newest_[entry.*Id] = first_ + entries_.size();
    entries_.push_back(std::move(entry));
    return entries_.back();
  }

  // The newest entry with that request id, or null.
  T* newest(std::string_view request_id) {
    auto found = newest_.find(std::string(request_id));
    return found == newest_.end() ? nullptr : &entries_[found->second - first_];
  }

  void clear() {
    entries_.clear();
    newest_.clear();
    first_ = 0;
  }

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  std::size_t capacity() const { return capacity_; }
  // Oldest first.
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

 private:
  void drop_oldest() {
    auto found = newest_.find(entries_.front().*Id);
    if (found != newest_.end() && found->second == first_) newest_.erase(found);
    entries_.pop_front();
    ++first_;
  }

  std::size_t capacity_;
  std::deque<T> entries_;
  std::uint64_t first_ = 0;  // sequence number of entries_.front()
  std::unordered_map<std::string, std::uint64_t> newest_;  // request id -> sequence number
};

using RequestLog = RequestRing<TrackedRequest, &TrackedRequest::requestId>;
using HarLog = RequestRing<HarEntry, &HarEntry::request_id>;

// An object's members as (name, value) texts; values that are not text
// become empty text. Anything but an object gives an empty list.
HeaderList har_extract_headers(const json::Json& headers);
// The protocol's name of a response's protocol ("http/1.1", "h2", "h3" ...)
// as the HAR log's HTTP version ("HTTP/1.1", "HTTP/2.0", "HTTP/3.0" ...).
std::string har_cdp_protocol_to_http_version(std::string_view protocol);
// Text types whose bodies the HAR "text" mode keeps.
bool har_mime_is_text(std::string_view mime_type);

}  // namespace corvane::actions
