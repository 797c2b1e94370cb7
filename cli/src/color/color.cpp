#include "cli/src/color/color.hpp"

#include <unicode/ustring.h>

#include "cli/src/util/env.hpp"

namespace corvane::color {
namespace {

constexpr std::string_view kReset = "\x1b[0m";

bool is_valid_utf8(const std::string& text) {
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  u_strFromUTF8(nullptr, 0, &length, text.data(), static_cast<int32_t>(text.size()), &status);
  return status != U_INVALID_CHAR_FOUND;
}

// Rule 6, with a value that is not valid UTF-8 counted as unset.
bool colour_requested() {
  auto value = env::get("CORVANE_COLOR");
  return value && is_valid_utf8(*value) && env::flag_set_not_false("CORVANE_COLOR");
}

std::string paint(std::string_view code, std::string_view text) {
  if (!is_enabled()) return std::string(text);
  std::string out;
  out.reserve(code.size() + text.size() + kReset.size());
  out.append(code).append(text).append(kReset);
  return out;
}

}  // namespace

bool is_enabled() {
  // A static local: computed once, the first caller computes, the others wait.
  static const bool enabled = !env::present("NO_COLOR") && colour_requested();
  return enabled;
}

std::string cyan(std::string_view text) { return paint("\x1b[36m", text); }

const std::string& success_indicator() {
  static const std::string indicator = paint("\x1b[32m", "\u2713");
  return indicator;
}

const std::string& error_indicator() {
  static const std::string indicator = paint("\x1b[31m", "\u2717");
  return indicator;
}

}  // namespace corvane::color
