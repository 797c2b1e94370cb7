/*
 * Finds the end of an HTTP reply in a buffer that the caller keeps growing and passes in whole
 * each time. Reading the head picks one of three ways to end the body, and the same call goes on
 * with whatever body bytes have already arrived. The offset `scanned_` carries progress from call
 * to call, so earlier bytes must stay unchanged at the front of the buffer. When the stream
 * closes, end_of_stream decides whether what arrived is a full reply.
 */
#include "cli/src/native/webdriver/reply_framing.hpp"

#include <charconv>
#include <optional>

#include "cli/src/util/text.hpp"

namespace corvane::webdriver {

namespace {

constexpr std::string_view kHeadEnd = "\r\n\r\n";
constexpr std::string_view kLineEnd = "\r\n";

// A non-negative number in `base`, the whole text.
bool read_number(std::string_view text, int base, std::size_t& out) {
  // Signs, prefixes, trailing characters and values too large for the type are all refused: in
  // base 16 "1a" gives 26, while "0x1a" stops at the "x" and fails.
  if (text.empty()) return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out, base);
  return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

Result<void> ReplyFraming::feed(std::string_view received) {
  if (mode_ == Mode::head) {
    if (auto head = read_head(received); !head) return head;
  }
  switch (mode_) {
    case Mode::length:
      if (received.size() - scanned_ >= length_) {
        body_.assign(received.substr(scanned_, length_));
        mode_ = Mode::done;
      }
      return {};
    case Mode::chunked: return read_chunks(received);
    default: return {};
  }
}

Result<void> ReplyFraming::end_of_stream(std::string_view received) {
  // The last bytes may complete the reply, so they are fed before the mode is judged.
  if (auto fed = feed(received); !fed) return fed;
  switch (mode_) {
    case Mode::head: return fail("the connection closed before a reply");
    case Mode::until_close: body_.assign(received.substr(scanned_)); break;
    case Mode::done: return {};
    default: return fail("the connection closed before the end of the reply");
  }
  mode_ = Mode::done;
  return {};
}

Result<void> ReplyFraming::read_head(std::string_view received) {
  // The blank line may be split between two reads, so the search steps back three bytes. With 100
  // bytes scanned it resumes at 97, where a "\r\n\r" waiting for its "\n" would begin.
  const std::size_t from = scanned_ >= kHeadEnd.size() ? scanned_ - (kHeadEnd.size() - 1) : 0;
  const std::size_t end = received.find(kHeadEnd, from);
  if (end == std::string_view::npos) {
    scanned_ = received.size();
    return {};
  }
  std::string_view head = received.substr(0, end);
  scanned_ = end + kHeadEnd.size();
  mode_ = Mode::until_close;
  bool chunked = false;
  std::optional<std::size_t> length;
  std::size_t at = head.find(kLineEnd);  // past the status line
  while (at != std::string_view::npos) {
    at += kLineEnd.size();
    const std::size_t next = head.find(kLineEnd, at);
    std::string_view line = head.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at);
    at = next;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = util::trim(line.substr(0, colon));
    const std::string_view value = util::trim(line.substr(colon + 1));
    if (util::ascii_iequals(name, "Transfer-Encoding")) {
      chunked = util::ascii_lower(value).find("chunked") != std::string::npos;
    } else if (util::ascii_iequals(name, "Content-Length")) {
      std::size_t n = 0;
      if (!read_number(value, 10, n)) return fail("invalid Content-Length in the reply");
      length = n;
    }
  }
  // Chunked coding wins over a Content-Length, whichever header came first.
  if (chunked) mode_ = Mode::chunked;
  else if (length) {
    mode_ = Mode::length;
    length_ = *length;
  }
  return {};
}

Result<void> ReplyFraming::read_chunks(std::string_view received) {
  for (;;) {
    const std::size_t line_end = received.find(kLineEnd, scanned_);
    if (line_end == std::string_view::npos) return {};
    std::string_view size_text = received.substr(scanned_, line_end - scanned_);
    size_text = util::trim(size_text.substr(0, size_text.find(';')));
    std::size_t size = 0;
    if (!read_number(size_text, 16, size)) return fail("malformed chunk size in the reply");
    const std::size_t data = line_end + kLineEnd.size();
    if (size == 0) {
      mode_ = Mode::done;  // trailers are not waited for
      return {};
    }
    // An incomplete chunk leaves `scanned_` at its size line, to be parsed again on the next call.
    // Once whole, "4\r\nWiki\r\n" adds four bytes to the body and moves `scanned_` on by nine.
    if (received.size() < data || received.size() - data < size + kLineEnd.size()) return {};
    body_.append(received.substr(data, size));
    scanned_ = data + size + kLineEnd.size();
  }
}

}  // namespace corvane::webdriver
