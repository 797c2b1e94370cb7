/*
 * Picks the request line, header values and body length out of bytes already in memory. The
 * look-ups rest on two walkers, one over lines and one over header lines, whose callback returns
 * true to stop and false to go on. Header values come back as views into the caller's text, which
 * must outlive them. The body length has its own, stricter line match and does not use the header
 * walker.
 */
#include "cli/src/native/stream/http_head.hpp"

#include <limits>

#include "cli/src/util/text.hpp"
#include "cli/src/validation/session_name.hpp"

namespace corvane::stream {

namespace {

// Calls `line` with each line of `text` (split at line feeds, one trailing
// carriage return removed) until it returns true.
template <class F>
void for_each_line(std::string_view text, F&& line) {
  // Text ending in a line feed yields no empty last line: "a\r\nb\n" gives "a" and "b".
  while (!text.empty()) {
    const auto feed = text.find('\n');
    std::string_view current = text.substr(0, feed);
    if (current.ends_with('\r')) current.remove_suffix(1);
    if (line(current)) return;
    if (feed == std::string_view::npos) return;
    text.remove_prefix(feed + 1);
  }
}

std::string_view first_line(std::string_view text) {
  std::string_view line = text.substr(0, text.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

// Calls `found` with the value of each header line called `name` until it
// returns true; the search stops at the blank line.
template <class F>
void for_each_header(std::string_view head_text, std::string_view name, F&& found) {
  // Cutting here keeps a body line such as "origin: x" from being taken for a header. The order of
  // the two tests matches find_header_end, so both agree on where the head stops.
  if (auto end = head_text.find("\r\n\r\n"); end != std::string_view::npos) head_text = head_text.substr(0, end);
  else if (auto end_lf = head_text.find("\n\n"); end_lf != std::string_view::npos)
    head_text = head_text.substr(0, end_lf);
  for_each_line(head_text, [&](std::string_view line) {
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return false;
    if (!util::ascii_iequals(util::trim_unicode(line.substr(0, colon)), name)) return false;
    // Only the first colon splits the line, so "Host: localhost:8080" keeps its port.
    return found(util::trim_unicode(line.substr(colon + 1)));
  });
}

}  // namespace

std::optional<std::size_t> find_header_end(std::string_view bytes) {
  // A "\r\n\r\n" wins even if a "\n\n" comes earlier. For "GET / HTTP/1.1\r\n\r\n" the match is at
  // 14 and the result 18.
  if (auto at = bytes.find("\r\n\r\n"); at != std::string_view::npos) return at + 4;
  if (auto at = bytes.find("\n\n"); at != std::string_view::npos) return at + 2;
  return std::nullopt;
}

RequestLine request_line(std::string_view head_text) {
  constexpr std::string_view kSpace = " \t\v\f\r";
  std::string_view line = first_line(head_text);
  RequestLine request{"GET", "/"};
  // Takes the next word off the front of `line`, so the order of the two calls below decides which
  // is the method and which the target.
  auto token = [&]() -> std::optional<std::string_view> {
    const auto start = line.find_first_not_of(kSpace);
    if (start == std::string_view::npos) return std::nullopt;
    line.remove_prefix(start);
    const auto end = line.find_first_of(kSpace);
    std::string_view word = line.substr(0, end);
    line.remove_prefix(word.size());
    return word;
  };
  if (auto method = token()) request.method = *method;
  if (auto target = token()) request.target = *target;
  return request;
}


std::optional<std::string_view> request_header_value(std::string_view head_text, std::string_view name) {
  std::optional<std::string_view> found;
  for_each_header(head_text, name, [&](std::string_view value) {
    found = value;
    return true;
  });
  return found;
}

std::size_t request_header_count(std::string_view head_text, std::string_view name) {
  std::size_t count = 0;
  for_each_header(head_text, name, [&](std::string_view) {
    ++count;
    // False keeps the walk going, so repeated headers are all counted.
    return false;
  });
  return count;
}

std::optional<std::string> parse_origin(std::string_view bytes) {
  if (!validation::is_valid_utf8(bytes)) return std::nullopt;
  auto origin = request_header_value(bytes, "origin");
  if (!origin) return std::nullopt;
  return std::string(*origin);
}

std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text, std::uint64_t max) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so the value cannot wrap. With a max of 255 and 25 read so far, a
    // 5 passes (250 / 10 is 25) and a 6 does not (249 / 10 is 24). It needs a max of at least 9,
    // as the subtraction is unsigned.
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<std::uint64_t> parse_content_length_bytes(std::string_view head) {
  if (auto end = find_header_end(head)) head = head.substr(0, *end);
  // Checked after the cut, so bytes of the body do not matter here, unlike in parse_origin.
  if (!validation::is_valid_utf8(head)) return std::nullopt;
  constexpr std::string_view kPrefix = "content-length: ";
  // The outer level tells whether a line has decided, the inner one whether its number was usable.
  // A first line with a bad number therefore gives none, even if a good one follows.
  std::optional<std::optional<std::uint64_t>> decided;
  for_each_line(head, [&](std::string_view line) {
    // A line with nothing after the prefix is passed over and leaves the decision to a later one.
    if (line.size() <= kPrefix.size()) return false;
    if (util::ascii_lower(line.substr(0, kPrefix.size())) != kPrefix) return false;
    decided = parse_unsigned_decimal(util::trim_unicode(line.substr(kPrefix.size())),
                                     std::numeric_limits<std::uint64_t>::max());
    return true;
  });
  return decided.value_or(std::nullopt);
}

}  // namespace corvane::stream
