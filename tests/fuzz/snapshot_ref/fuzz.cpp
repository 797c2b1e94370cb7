// Element references in command input (parse_ref). Checked: a reference is
// "e" and ASCII digits; it reads as itself in each written form ("e7",
// "@e7", "ref=e7", with white space around); its number orders it.

#include <cstdint>
#include <string>

#include "cli/src/native/snapshot/ref_map.hpp"
#include "tests/fuzz/fuzz_support.hpp"

using namespace corvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::text_of(data, size);
  auto ref = snapshot::parse_ref(text);
  (void)snapshot::ref_sort_key(text);
  if (!ref) return 0;
  fuzz::expect(!ref->empty() && (*ref)[0] == 'e', "a reference that does not start with e");
  for (char c : ref->substr(1)) fuzz::expect(c >= '0' && c <= '9', "a reference with a non-digit");
  fuzz::expect(text.find(*ref) != std::string_view::npos, "a reference that is not in its input");
  fuzz::expect(snapshot::parse_ref("@" + *ref) == ref, "@ form reads differently");
  fuzz::expect(snapshot::parse_ref(" ref=" + *ref + "\t") == ref, "ref= form reads differently");
  if (ref->size() > 1) {
    fuzz::expect(snapshot::parse_ref(*ref) == ref, "bare form reads differently");
    // Within 64 bits the order key is the number as written.
    if (ref->size() <= 19) fuzz::expect(snapshot::ref_sort_key(*ref) == std::stoull(ref->substr(1)), "order key");
  } else {
    fuzz::expect(!snapshot::parse_ref(*ref), "a bare e is a reference");
  }
  return 0;
}
