/*
 * One pass over the bytes carries two quote flags and the word being built, which is emitted at an
 * unquoted space or at the end.
 */
#include "cli/src/commands/shell_words.hpp"

namespace corvane::commands {

std::vector<std::string> shell_words_split(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  bool single = false, double_quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ' ' && !single && !double_quoted) {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else if (c == '\'' && !double_quoted) {
      single = !single;
    } else if (c == '"' && !single) {
      double_quoted = !double_quoted;
    } else if (c == '\\' && !single) {
      // The escaped character is taken literally, even a quote or a space; a lone final backslash
      // is dropped.
      if (i + 1 < text.size()) word += text[++i];
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

}  // namespace corvane::commands
