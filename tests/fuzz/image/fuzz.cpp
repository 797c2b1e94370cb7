// Pictures from outside: Base64 text, PNG and JPEG decoding, and the pixel
// comparison of two pictures cut from one input.

#include <cstdint>
#include <string>

#include "cli/src/native/diff/screenshot_diff.hpp"
#include "cli/src/util/base64.hpp"
#include "cli/src/util/image.hpp"
#include "tests/fuzz/fuzz_support.hpp"

using namespace corvane;

namespace {

// Bigger pictures are decoded but not written and compared again: a few bytes
// of JPEG can claim a hundred million pixels, which only makes runs slow.
constexpr std::uint64_t kSmall = std::uint64_t(1) << 20;

bool big(std::string_view bytes) {
  auto picture = image::decode(bytes);
  return picture && std::uint64_t(picture->width) * picture->height > kSmall;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes = fuzz::text_of(data, size);
  (void)util::decode_base64(bytes);
  if (auto picture = image::decode(bytes)) {
    fuzz::expect(picture->pixels.size() == std::size_t(picture->width) * picture->height * 4,
                 "decoded pixels do not match the size");
    // What we write reads back the same.
    if (std::uint64_t(picture->width) * picture->height > kSmall) return 0;
    if (auto encoded = image::encode_png(*picture)) {
      auto again = image::decode(*encoded);
      fuzz::expect(again && *again == *picture, "an encoded picture does not read back");
    }
  }
  const std::size_t half = size / 2;
  if (big(bytes.substr(0, half)) || big(bytes.substr(half))) return 0;
  if (auto compared = diff::diff_screenshot(bytes.substr(0, half), bytes.substr(half), 0.1))
    fuzz::expect(compared->different_pixels <= compared->total_pixels, "more differing pixels than pixels");
  return 0;
}
