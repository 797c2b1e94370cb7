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

HeaderList har_extract_headers(const json::Json& headers) {
  HeaderList list;
  if (!headers.is_object()) return list;
  list.reserve(headers.size());
  for (const auto& [name, value] : headers.items())
    list.emplace_back(name, value.is_string() ? value.get<std::string>() : std::string());
  return list;
}

std::string har_cdp_protocol_to_http_version(std::string_view protocol) {
  const std::string lower = util::ascii_lower(protocol);
  if (lower == "http/1.0") return "HTTP/1.0";
  if (lower == "h2") return "HTTP/2.0";
  if (lower == "h3") return "HTTP/3.0";
  return "HTTP/1.1";
}

bool har_mime_is_text(std::string_view mime_type) {
  const std::string mime = util::ascii_lower(util::trim(mime_type.substr(0, mime_type.find(';'))));
  if (mime.starts_with("text/") || mime.ends_with("+json") || mime.ends_with("+xml")) return true;
  static constexpr std::array<std::string_view, 7> kTextual{
      "application/xml",        "application/json",       "application/graphql",
      "application/javascript", "application/ecmascript", "application/x-javascript",
      "application/x-www-form-urlencoded"};
  return std::ranges::find(kTextual, std::string_view(mime)) != kTextual.end();
}

}  // namespace corvane::actions
