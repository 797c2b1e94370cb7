#pragma once
// Reading the head of one HTTP/1.1 request on the dashboard port: where it
// ends, its request line, header look-ups, the Origin and the declared body
// length. Every function works on the bytes received so far; nothing here
// reads a socket.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::stream {

// The longest head the port reads, and how long it waits for it.
inline constexpr std::size_t kMaxRequestHead = 16 * 1024;
inline constexpr std::uint64_t kRequestHeadLimitMs = 10'000;
// The largest body a request may declare, and how long it may take to come.
inline constexpr std::uint64_t kMaxRequestBody = 10 * 1024 * 1024;
inline constexpr std::uint64_t kRequestBodyLimitMs = 10'000;

// Just after the first "\r\n\r\n", else after the first "\n\n"; none when
// neither occurs.
std::optional<std::size_t> find_header_end(std::string_view bytes);

// The first line's method and target: "GET" and "/" when missing.
struct RequestLine {
  std::string method;
  std::string target;
};
RequestLine request_line(std::string_view head_text);

// The value of the first header line called `name` (ASCII case ignored),
// surrounding white space removed; the search stops at the blank line.
std::optional<std::string_view> request_header_value(std::string_view head_text, std::string_view name);

// How many header lines are called `name` (ASCII case ignored).
std::size_t request_header_count(std::string_view head_text, std::string_view name);

// The Origin header; none when the bytes are not valid UTF-8 as a whole.
std::optional<std::string> parse_origin(std::string_view bytes);

// The first line of the head that starts "content-length: " (letters in any
// case, one space) decides: its decimal value within 64 bits, an optional
// "+" allowed; none for anything else, and for a head that is not UTF-8.
std::optional<std::uint64_t> parse_content_length_bytes(std::string_view head);

// A decimal of digits with at most one leading "+", up to `max`.
std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text, std::uint64_t max);

}  // namespace corvane::stream
