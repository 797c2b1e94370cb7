/*
 * Checks addresses before and after sanitize_url: web addresses lose user, password, query and
 * fragment but keep port and path, plain about:blank passes, and the other schemes and malformed
 * inputs listed become an empty string.
 */
#include "cli/src/native/tab_binding/tab_binding.hpp"

#include <gtest/gtest.h>

namespace corvane::tab_binding {
namespace {

TEST(SanitizeUrl, KeepsOnlyWhatIsSafeToStore) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://user:pw@example.com:8443/path/x?q=1#frag", "https://example.com:8443/path/x"},
      {"http://EXAMPLE.com", "http://example.com/"},
      {"HTTPS://a.com/p?", "https://a.com/p"},
      {"about:blank", "about:blank"},
      {"about:blank#x", ""},
      {"file:///etc/passwd", ""},
      {"chrome://settings", ""},
      {"not a url", ""},
      {"", ""},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(sanitize_url(input), expected) << input;
}

}  // namespace
}  // namespace corvane::tab_binding
