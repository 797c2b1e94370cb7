// The URL layer: parsing and writing back, origins, the host and port
// setters, form pairs and the rewriting helpers.

#include <cstdint>
#include <string>

#include "cli/src/util/url.hpp"
#include "tests/fuzz/fuzz_support.hpp"

using namespace corvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::text_of(data, size);
  if (auto parsed = url::parse(text)) {
    // A written URL parses to itself.
    std::string written = url::serialize(*parsed);
    auto again = url::parse(written);
    fuzz::expect(again.has_value(), "a written URL does not parse");
    fuzz::expect(url::serialize(*again) == written, "writing a URL is not stable");
    (void)url::origin(*parsed);
    url::Url moved = *parsed;
    if (url::set_port(moved, static_cast<std::uint16_t>(size * 7919)))
      fuzz::expect(url::parse(url::serialize(moved)).has_value(), "a URL with a new port does not parse");
    moved = *parsed;
    if (url::set_host(moved, text.substr(0, text.size() / 2)))
      fuzz::expect(url::parse(url::serialize(moved)).has_value(), "a URL with a new host does not parse");
  }
  // Form pairs written again read as the same pairs.
  url::FormPairs pairs = url::parse_form(text);
  std::string encoded;
  for (const auto& [name, value] : pairs) {
    if (!encoded.empty()) encoded += '&';
    encoded += url::form_encode(name) + "=" + url::form_encode(value);
  }
  fuzz::expect(url::parse_form(encoded) == pairs, "form pairs do not survive encoding");
  (void)url::bracket_ipv6(text);
  (void)url::rewrite_ws_host(text, "127.0.0.1", 9222);
  (void)url::append_query(text, "a=1&b=x+y");
  (void)url::append_query("http://127.0.0.1/p?q=1", text);
  return 0;
}
