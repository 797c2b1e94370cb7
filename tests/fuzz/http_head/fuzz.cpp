// The dashboard port's request head: where it ends, the request line, header
// look-ups, the Origin and the declared body length.

#include <cstdint>

#include "cli/src/native/stream/http_head.hpp"
#include "cli/src/util/text.hpp"
#include "tests/fuzz/fuzz_support.hpp"

using namespace corvane;

namespace {

// Feeds one input to the request-head readers and checks the values they give back. The search for
// the head's end, the origin and the body length work on the raw bytes, while the request line and
// header look-ups work on the text from util::valid_utf8.
bool inside(std::string_view part, std::string_view whole) {
  return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes = fuzz::text_of(data, size);
  if (bytes.size() > stream::kMaxRequestHead) return -1;
  if (auto end = stream::find_header_end(bytes)) {
    fuzz::expect(*end <= bytes.size(), "the head ends past the bytes");
    // Cutting at the reported end must report that end again, so the answer may not depend on body
    // bytes behind it.
    fuzz::expect(stream::find_header_end(bytes.substr(0, *end)) == end, "the head's end moves when cut there");
  }
  // This string must outlive the header values, since inside() compares their addresses with its
  // buffer.
  const std::string text = util::valid_utf8(bytes);
  const stream::RequestLine line = stream::request_line(text);
  fuzz::expect(!line.method.empty() && !line.target.empty(), "an empty method or target");
  for (std::string_view name : {"host", "origin", "referer", "content-length"}) {
    if (auto value = stream::request_header_value(text, name)) {
      fuzz::expect(inside(*value, text), "a header value outside the head");
      fuzz::expect(util::trim_unicode(*value) == *value, "a header value is not trimmed");
    }
  }
  if (auto origin = stream::parse_origin(bytes)) fuzz::expect(origin->find('\n') == std::string::npos, "a line feed in the origin");
  (void)stream::parse_content_length_bytes(bytes);
  return 0;
}
