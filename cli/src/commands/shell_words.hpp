#pragma once
// Splitting a command line into words the way a POSIX shell quotes them:
// spaces separate, single and double quotes group, a backslash escapes the
// next character (outside single quotes). Nothing is expanded.

#include <string>
#include <string_view>
#include <vector>

namespace corvane::commands {

// Only U+0020 separates words; tabs and line breaks are ordinary characters.
// Quotes are dropped, an unclosed quote runs to the end, and an empty quoted
// pair on its own gives no word.
std::vector<std::string> shell_words_split(std::string_view text);

}  // namespace corvane::commands
