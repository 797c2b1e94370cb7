#pragma once
// Letter case of text that can hold any Unicode letters.

#include <string>
#include <string_view>

namespace corvane::validation {

// The full Unicode lower-case form (one letter may become several);
// ill-formed UTF-8 sequences become U+FFFD.
std::string lower_case(std::string_view text);

}  // namespace corvane::validation
