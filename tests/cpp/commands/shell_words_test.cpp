#include "cli/src/commands/shell_words.hpp"

#include <gtest/gtest.h>

namespace corvane::commands {
namespace {

using Words = std::vector<std::string>;

TEST(ShellWords, SplitsAsAShellQuotes) {
  const struct {
    std::string_view text;
    Words words;
  } cases[] = {
      {R"(fill @e1 "hello world")", {"fill", "@e1", "hello world"}},
      {R"(type @e2 'it\'s')", {"type", "@e2", "it\\s"}},
      {R"("a b"c)", {"a bc"}},
      {R"(fill @e1 "")", {"fill", "@e1"}},
      {"  open   about:blank  ", {"open", "about:blank"}},
      {"a\tb\nc", {"a\tb\nc"}},
      {R"(say \"hi\" x\ y)", {"say", "\"hi\"", "x y"}},
      {R"("it's" 'say "hi"')", {"it's", "say \"hi\""}},
      {R"(a "b \" c" d)", {"a", "b \" c", "d"}},
      {"end\\", {"end"}},
      {"'unclosed rest of it", {"unclosed rest of it"}},
      {"", {}},
      {"    ", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(shell_words_split(c.text), c.words) << c.text;
}

}  // namespace
}  // namespace corvane::commands
