/*
 * Reduces a URL to what may be stored by parsing it, clearing the unwanted parts and serializing
 * the rest; text that does not parse becomes empty.
 */
#include "cli/src/native/tab_binding/tab_binding.hpp"

#include "cli/src/util/url.hpp"

namespace corvane::tab_binding {

std::string sanitize_url(std::string_view text) {
  if (text == "about:blank") return std::string(text);
  auto parsed = url::parse(text);
  if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https")) return {};
  parsed->username.clear();
  parsed->password.clear();
  parsed->query.reset();
  parsed->fragment.reset();
  return url::serialize(*parsed);
}

}  // namespace corvane::tab_binding
