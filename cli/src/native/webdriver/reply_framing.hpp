#pragma once
// Where an HTTP/1.1 reply ends: after its Content-Length, after its last
// chunk (chunked transfer coding, decoded here), or at the end of the stream
// when it declares neither. A driver may keep the connection open after a
// reply that says "Connection: close", so the framing, not the close, ends
// the read. Status line and other headers are not read.

#include <cstddef>
#include <string>
#include <string_view>

#include "cli/src/util/result.hpp"

namespace corvane::webdriver {

class ReplyFraming {
 public:
  // `received` is everything read so far (the same text, grown). Fails on a
  // malformed Content-Length or chunk size.
  Result<void> feed(std::string_view received);
  // The stream ended after `received`. A reply cut off before the blank
  // line that ends its head (a driver that died, nothing sent) or inside its
  // declared body fails.
  Result<void> end_of_stream(std::string_view received);

  bool complete() const { return mode_ == Mode::done; }
  // The body's bytes once complete (chunks joined).
  const std::string& body() const { return body_; }

 private:
  enum class Mode { head, length, chunked, until_close, done };

  Result<void> read_head(std::string_view received);
  Result<void> read_chunks(std::string_view received);

  Mode mode_ = Mode::head;
  std::size_t scanned_ = 0;  // bytes of `received` already taken
  std::size_t length_ = 0;
  std::string body_;
};

}  // namespace corvane::webdriver
