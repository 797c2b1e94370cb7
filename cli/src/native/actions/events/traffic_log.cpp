/*
 * Builds the pieces of a HAR capture: header lists, protocol versions, the text test for bodies,
 * and entries joined with their wire headers. An entry and its wire headers may arrive in either
 * order, so both are numbered per request id and equal numbers are paired, whichever comes second
 * picking up the first.
 */
#include "cli/src/native/actions/events/traffic_log.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "cli/src/util/text.hpp"

namespace corvane::actions {

Result<HarContentMode> parse_har_content_mode(std::string_view text) {
  if (text == "none") return HarContentMode::none;
  if (text == "text") return HarContentMode::text;
  if (text == "all") return HarContentMode::all;
  return fail(fmt::format("Invalid HAR content mode '{}'. Valid options: all, text, none", text));
}

// A value of several lines gives one pair per line under the same name: "a=1\nb=2" gives two
// pairs, an empty string one pair with an empty value.
HeaderList har_extract_headers(const json::Json& headers) {
  HeaderList list;
  if (!headers.is_object()) return list;
  list.reserve(headers.size());
  for (const auto& [name, value] : headers.items()) {
    if (!value.is_string()) {
      list.emplace_back(name, std::string());
      continue;
    }
    std::string_view rest = value.get_ref<const std::string&>();
    for (;;) {
      const auto line_end = rest.find('\n');
      list.emplace_back(name, std::string(rest.substr(0, line_end)));
      if (line_end == std::string_view::npos) break;
      rest.remove_prefix(line_end + 1);
    }
  }
  return list;
}

HarEntry& HarLog::push(HarEntry entry) {
  // Counted before the push, while the new entry is not yet included and its id not yet moved
  // from, so the count is its own zero-based hop.
  const std::size_t hop = hop_count(entry.request_id);
  HarEntry& pushed = RequestIndexedLog::push(std::move(entry));
  auto found = wire_.find(pushed.request_id);
  if (found == wire_.end()) return pushed;
  Wire& wire = found->second;
  // The slot is emptied but kept, since the vector's size numbers the next arrival.
  if (hop < wire.requests.size() && wire.requests[hop]) apply(pushed, *std::exchange(wire.requests[hop], std::nullopt));
  if (hop < wire.responses.size() && wire.responses[hop])
    apply(pushed, *std::exchange(wire.responses[hop], std::nullopt));
  return pushed;
}

void HarLog::apply(HarEntry& entry, WireResponse&& response) {
  entry.wire_response_headers = std::move(response.headers);
  entry.response_headers_size = response.headers_size;
}

void HarLog::add_wire_request(std::string_view request_id, HeaderList headers) {
  auto& requests = wire_[std::string(request_id)].requests;
  if (HarEntry* entry = hop(request_id, requests.size())) {
    // The empty slot still counts: after headers applied at hop 0 the size is 1, so the next ones
    // look for hop 1.
    requests.emplace_back();
    apply(*entry, std::move(headers));
  } else {
    requests.emplace_back(std::move(headers));
  }
}

void HarLog::add_wire_response(std::string_view request_id, WireResponse response) {
  auto& responses = wire_[std::string(request_id)].responses;
  if (HarEntry* entry = hop(request_id, responses.size())) {
    responses.emplace_back();
    apply(*entry, std::move(response));
  } else {
    responses.emplace_back(std::move(response));
  }
}

void HarLog::clear() {
  RequestIndexedLog::clear();
  // Left-over slots would shift the numbering for an id seen again after the clear.
  wire_.clear();
}

std::string har_cdp_protocol_to_http_version(std::string_view protocol) {
  const std::string lower = util::ascii_lower(protocol);
  if (lower == "http/1.0") return "HTTP/1.0";
  if (lower == "h2") return "HTTP/2.0";
  if (lower == "h3") return "HTTP/3.0";
  // Any other name, an empty one included, ends here.
  return "HTTP/1.1";
}

bool har_mime_is_text(std::string_view mime_type) {
  // "Text/HTML; charset=utf-8" is compared as "text/html"; without a semicolon the whole string is
  // taken.
  const std::string mime = util::ascii_lower(util::trim(mime_type.substr(0, mime_type.find(';'))));
  if (mime.starts_with("text/") || mime.ends_with("+json") || mime.ends_with("+xml")) return true;
  static constexpr std::array<std::string_view, 7> kTextual{
      "application/xml",        "application/json",       "application/graphql",
      "application/javascript", "application/ecmascript", "application/x-javascript",
      "application/x-www-form-urlencoded"};
  return std::ranges::find(kTextual, std::string_view(mime)) != kTextual.end();
}

}  // namespace corvane::actions
