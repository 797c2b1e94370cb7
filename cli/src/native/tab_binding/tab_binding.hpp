#pragma once
// The tab a session is bound to, kept across engine restarts.

#include <string>
#include <string_view>

namespace corvane::tab_binding {

// The URL as the binding stores it: "about:blank" unchanged, http and https
// URLs without credentials, query and fragment, anything else empty.
std::string sanitize_url(std::string_view url);

}  // namespace corvane::tab_binding
