#pragma once
// ANSI colour of the installer's console output, when the user asks for it.
// The decision is taken once per process, on first use.

#include <string>
#include <string_view>

namespace corvane::color {

// `NO_COLOR` present: off. Otherwise on only when `CORVANE_COLOR` is set to
// anything but "false", "no" or "0" (any letter case; the empty value turns it on).
bool is_enabled();

// The text in cyan, or unchanged without colour.
std::string cyan(std::string_view text);

// A check mark (green with colour) and a ballot X (red with colour).
const std::string& success_indicator();
const std::string& error_indicator();

}  // namespace corvane::color
