#include "cli/src/native/browser/wait_until.hpp"

namespace corvane::browser {

WaitUntil wait_until_from_str(std::string_view text) {
  if (text == "domcontentloaded") return WaitUntil::DomContentLoaded;
  if (text == "networkidle") return WaitUntil::NetworkIdle;
  if (text == "none") return WaitUntil::None;
  return WaitUntil::Load;
}

std::optional<WaitUntil> wait_until_from_optional_str(const std::optional<std::string_view>& text) {
  if (!text) return std::nullopt;
  return wait_until_from_str(*text);
}

}  // namespace corvane::browser
