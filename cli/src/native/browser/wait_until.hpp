#pragma once
// The load state a navigation or wait waits for.

#include <optional>
#include <string_view>

namespace corvane::browser {

enum class WaitUntil { Load, DomContentLoaded, NetworkIdle, None };

// "domcontentloaded", "networkidle" and "none" exactly; any other text is Load.
WaitUntil wait_until_from_str(std::string_view text);
std::optional<WaitUntil> wait_until_from_optional_str(const std::optional<std::string_view>& text);

}  // namespace corvane::browser
