#include "cli/src/native/actions/traffic/har_entry.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "cli/src/util/text.hpp"
#include "cli/src/util/url.hpp"

namespace corvane::actions {

using json::Json;

namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

Json name_value(std::string_view name, std::string_view value) {
  return Json{{"name", std::string(name)}, {"value", std::string(value)}};
}

// "name=value" trimmed on both sides of its first "="; no "=": all name.
Json cookie_pair(std::string_view piece) {
  const auto equals = piece.find('=');
  if (equals == std::string_view::npos) return name_value(util::trim(piece), "");
  return name_value(util::trim(piece.substr(0, equals)), util::trim(piece.substr(equals + 1)));
}

const std::string* first_header(const HeaderList& headers, std::string_view name) {
  auto found = std::ranges::find_if(headers, [&](const auto& header) { return util::ascii_iequals(header.first, name); });
  return found == headers.end() ? nullptr : &found->second;
}

Json header_objects(const HeaderList& headers) {
  Json list = Json::array();
  for (const auto& [name, value] : headers) list.push_back(name_value(name, value));
  return list;
}

Json response_cookies(const HeaderList& headers) {
  Json cookies = Json::array();
  for (const auto& [name, value] : headers) {
    if (!util::ascii_iequals(name, "set-cookie")) continue;
    const std::string_view text = value;
    cookies.push_back(cookie_pair(text.substr(0, text.find(';'))));
  }
  return cookies;
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

std::string started_date_time(double wall_time, std::chrono::system_clock::time_point now) {
  if (wall_time > 0) {
    const double nanos = std::round(wall_time * 1e9);  // halves away from zero
    if (nanos < 1e21) {  // past the year 9999 either way
      const auto total = static_cast<__int128>(nanos);
      const auto seconds = static_cast<std::int64_t>(total / kNanosPerSecond);
      if (auto text = har_date_time(seconds, static_cast<std::uint32_t>(total % kNanosPerSecond))) return *text;
    }
  }
  const std::int64_t since = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  const std::int64_t seconds = floor_div(since, kNanosPerSecond);
  if (auto text = har_date_time(seconds, static_cast<std::uint32_t>(since - seconds * kNanosPerSecond))) return *text;
  return "1970-01-01T00:00:00Z";
}

// A member of the timing record in milliseconds (requestTime: seconds);
// -1 when absent or not a number.
double timing_value(const Json& timing, std::string_view key) {
  const Json* value = json::member(timing, key);
  return value && value->is_number() ? value->get<double>() : -1;
}

double positive(double value) { return value > 0 ? value : 0; }
double non_negative(double value) { return value >= 0 ? value : 0; }

// The timings object and the entry's total time.
std::pair<Json, double> timings_of(const HarEntry& entry) {
  if (!entry.timing) return {Json{{"send", 0}, {"wait", 0}, {"receive", 0}}, 0.0};
  const Json& t = *entry.timing;
  const double request_time = timing_value(t, "requestTime");
  const double dns_start = timing_value(t, "dnsStart"), dns_end = timing_value(t, "dnsEnd");
  const double connect_start = timing_value(t, "connectStart"), connect_end = timing_value(t, "connectEnd");
  const double ssl_start = timing_value(t, "sslStart"), ssl_end = timing_value(t, "sslEnd");
  const double send_start = timing_value(t, "sendStart"), send_end = timing_value(t, "sendEnd");
  const double headers_start = timing_value(t, "receiveHeadersStart");
  const double headers_end = timing_value(t, "receiveHeadersEnd");

  auto span = [](double start, double end) { return start >= 0 && end >= 0 ? end - start : -1.0; };
  const double dns = span(dns_start, dns_end);
  const double connect = span(connect_start, connect_end);
  const double ssl = span(ssl_start, ssl_end);
  const double blocked = dns_start > 0       ? dns_start
                         : connect_start > 0 ? connect_start
                         : send_start > 0    ? send_start
                                             : -1.0;
  const double send = positive(send_end - send_start);
  const double headers_at = headers_start >= 0 ? headers_start : headers_end;
  const double wait = send_end >= 0 && send_end <= headers_at ? headers_at - send_end : 0.0;
  double receive = 0;
  if (entry.finished_timestamp && request_time >= 0 && headers_end >= 0)
    receive = positive((*entry.finished_timestamp - (request_time + headers_end / 1000)) * 1000);

  Json timings{{"send", send}, {"wait", wait}, {"receive", receive}};
  if (blocked > 0) timings["blocked"] = blocked;
  if (dns >= 0) timings["dns"] = dns;
  if (connect >= 0) timings["connect"] = connect;
  if (ssl >= 0) timings["ssl"] = ssl;
  const double time = positive(blocked) + non_negative(dns) + non_negative(connect) + send + wait + receive;
  return {std::move(timings), time};
}

// The decoded bytes of a kept body: Base64 text counts what it encodes.
std::int64_t body_bytes(const HarEntry& entry) {
  const std::string& body = *entry.body;
  if (!entry.body_base64) return static_cast<std::int64_t>(body.size());
  const std::size_t padding = body.ends_with("==") ? 2 : body.ends_with('=') ? 1 : 0;
  return static_cast<std::int64_t>(body.size() / 4 * 3 - std::min(padding, body.size() / 4 * 3));
}

// The body as it came over the wire, without the header block; -1 unknown.
std::int64_t encoded_body_size(const HarEntry& entry) {
  if (entry.encoded_data_length < 0 || entry.response_header_bytes < 0) return -1;
  return std::max<std::int64_t>(entry.encoded_data_length - entry.response_header_bytes, 0);
}

Json request_of(const HarEntry& entry) {
  const HeaderList& headers = entry.wire_request_headers ? *entry.wire_request_headers : entry.request_headers;
  const std::string* cookie = first_header(headers, "cookie");
  Json request{{"method", entry.method},
               {"url", entry.url},
               {"httpVersion", entry.http_version},
               {"cookies", cookie ? har_parse_request_cookies(*cookie) : Json::array()},
               {"headers", header_objects(headers)},
               {"queryString", har_parse_query_string(entry.url)},
               {"headersSize", -1},
               {"bodySize", entry.request_body_size}};
  if (entry.post_data) {
    const std::string* type = first_header(headers, "content-type");
    request["postData"] = Json{{"mimeType", type ? *type : std::string("text/plain")}, {"text", *entry.post_data}};
  }
  return request;
}

Json response_of(const HarEntry& entry) {
  const HeaderList& headers = entry.wire_response_headers ? *entry.wire_response_headers : entry.response_headers;
  // A body read from the browser's cache comes without data events.
  const std::int64_t size = entry.decoded_body_size == 0 && entry.body ? body_bytes(entry) : entry.decoded_body_size;
  Json content{{"size", size},
               {"mimeType", entry.mime_type.empty() ? std::string("application/octet-stream") : entry.mime_type}};
  if (entry.body) {
    content["text"] = *entry.body;
    if (entry.body_base64) content["encoding"] = "base64";
  }
  return Json{{"status", entry.status.value_or(0)},
              {"statusText", entry.status_text},
              {"httpVersion", entry.http_version},
              {"cookies", response_cookies(headers)},
              {"headers", header_objects(headers)},
              {"content", std::move(content)},
              {"redirectURL", entry.redirect_url},
              {"headersSize", entry.response_headers_size},
              {"bodySize", encoded_body_size(entry)}};
}

}  // namespace

std::optional<std::string> har_date_time(std::int64_t seconds, std::uint32_t nanoseconds) {
  using namespace std::chrono;
  const std::int64_t day = floor_div(seconds, 86'400);
  const std::int64_t in_day = seconds - day * 86'400;
  if (day < -719'528 || day > 2'932'896) return std::nullopt;  // 0000-01-01 and 9999-12-31
  const year_month_day date{sys_days{days{day}}};
  std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(date.year()),
                                 static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                                 in_day / 3600, in_day / 60 % 60, in_day % 60);
  if (nanoseconds != 0) {
    std::string fraction = fmt::format("{:09}", nanoseconds);
    fraction.erase(fraction.find_last_not_of('0') + 1);
    text += '.' + fraction;
  }
  text += 'Z';
  return text;
}

Json har_parse_request_cookies(std::string_view cookie_header) {
  Json cookies = Json::array();
  for (;;) {
    const auto semicolon = cookie_header.find(';');
    const std::string_view piece = util::trim(cookie_header.substr(0, semicolon));
    if (!piece.empty()) cookies.push_back(cookie_pair(piece));
    if (semicolon == std::string_view::npos) break;
    cookie_header.remove_prefix(semicolon + 1);
  }
  return cookies;
}

Json har_parse_query_string(std::string_view url) {
  Json pairs = Json::array();
  auto parsed = url::parse(url);
  if (!parsed || !parsed->query) return pairs;
  for (const auto& [name, value] : url::parse_form(*parsed->query)) pairs.push_back(name_value(name, value));
  return pairs;
}

Json har_entry_to_json(const HarEntry& entry, std::chrono::system_clock::time_point now) {
  auto [timings, time] = timings_of(entry);
  return Json{{"startedDateTime", started_date_time(entry.wall_time, now)},
              {"time", time},
              {"request", request_of(entry)},
              {"response", response_of(entry)},
              {"cache", Json::object()},
              {"timings", std::move(timings)},
              {"_resourceType", entry.resource_type}};
}

}  // namespace corvane::actions
