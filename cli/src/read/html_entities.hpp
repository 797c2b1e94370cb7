#pragma once
// The named character references of HTML ("amp", "copy", "ndash" ...).

#include <cstddef>
#include <string_view>

namespace corvane::read {

struct HtmlEntity {
  std::string_view name;  // without its ";"
  std::string_view text;  // UTF-8
  bool legacy;            // also recognised without the ";"
};

// The longest name an entity has, and the longest of those that stand
// without a ";".
inline constexpr std::size_t kLongestEntityName = 31;
inline constexpr std::size_t kLongestLegacyName = 6;

// The entity of exactly this name, or null.
const HtmlEntity* find_html_entity(std::string_view name);

}  // namespace corvane::read
