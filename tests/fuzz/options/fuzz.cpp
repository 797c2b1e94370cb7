// The options of a NativeBrowser, read from the caller's text.

#include <cstdint>

#include "adapter/options.hpp"
#include "tests/fuzz/fuzz_support.hpp"

using namespace corvane;

// Parses the input as native options and then runs the three dashboard readers on the result. When
// parsing fails, the error must start with the fixed prefix that names the options JSON.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto options = adapter::parse_native_options(fuzz::text_of(data, size));
  if (options) {
    (void)adapter::dashboard_enabled(options->dashboard);
    (void)adapter::dashboard_port(options->dashboard);
    (void)adapter::dashboard_cli_version(options->dashboard);
  } else {
    fuzz::expect(options.error().starts_with("invalid native options JSON: "), "unexpected options failure text");
  }
  return 0;
}
