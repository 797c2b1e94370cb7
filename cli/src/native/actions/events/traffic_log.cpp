#include "cli/src/native/actions/events/traffic_log.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "cli/src/util/text.hpp"

namespace corvane::actions {

namespace {

using util::ascii_lower;

}  // namespace

HeaderList har_extract_headers(const json::Json& headers) {
  HeaderList list;
  if (!headers.is_object()) return list;
  list.reserve(headers.size());
  for (const auto& [name, value] : headers.items())
    list.emplace_back(name, value.is_string() ? value.get<std::string>() : std::string());
  return list;
}

std::string har_cdp_protocol_to_http_version(std::string_view protocol) {
  const std::string lower = ascii_lower(protocol);
  if (lower == "h2" || lower == "http/2" || lower == "http/2.0") return "HTTP/2.0";
  if (lower == "h3" || lower.starts_with("h3-") || lower == "http/3" || lower == "quic") return "HTTP/3.0";
  if (lower == "http/1.0") return "HTTP/1.0";
  if (lower == "http/1.1" || lower.empty()) return "HTTP/1.1";
  std::string upper(protocol);
  std::ranges::transform(upper, upper.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return upper;
}

bool har_mime_is_text(std::string_view mime_type) {
  std::string mime = ascii_lower(mime_type.substr(0, mime_type.find(';')));
  mime.erase(mime.find_last_not_of(" \t") + 1);
  if (mime.starts_with("text/")) return true;
  if (mime.ends_with("+json") || mime.ends_with("+xml")) return true;
  static constexpr std::array<std::string_view, 9> kTextual{
      "application/json",  "application/javascript", "application/x-javascript",
      "application/ecmascript", "application/xml", "application/xhtml+xml",
      "application/x-www-form-urlencoded", "application/graphql", "image/svg+xml"};
  return std::ranges::find(kTextual, std::string_view(mime)) != kTextual.end();
}

}  // namespace corvane::actions
