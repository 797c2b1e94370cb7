#pragma once
// What the command line adds on standard error after an engine text that
// leaves a common slip without a way on: an address without its scheme, a
// reference from an old snapshot, an action's name where the program takes
// command words. The engine's text itself is printed as it is.

#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "cli/src/cli/grammar.hpp"

namespace corvane::cli {

// The line as the user wrote it, for hints that name the words to type.
struct Typed {
  std::span<const std::string> words;  // after the program's name
  std::string_view pattern;            // the row read ("get text <selector>")
};

// "Hint: ..." lines for the engine's `text` (an error, a warning or a note)
// answered to `command`; empty when there is none.
std::string hints(std::string_view text, const nlohmann::json& command, const Typed& typed,
                  const CommandTable& table = command_table());

}  // namespace corvane::cli
