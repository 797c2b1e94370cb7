#pragma once
// How the command line shows an answer: its data's plain rendering on
// standard output (renderers.hpp; the whole answer with --json), the
// engine's error and warning texts with the program's hints on standard
// error (hints.hpp); and the exit status that goes with it.

#include <string>

#include <nlohmann/json.hpp>

#include "cli/src/cli/hints.hpp"

namespace corvane::cli {

struct Shown {
  std::string out;  // for standard output
  std::string err;  // for standard error
  int status = 0;   // 0 on success, 1 on failure
};

struct ShowOptions {
  bool whole_answer = false;              // --json
  Typed typed;                            // the line, for the hints
  const nlohmann::json* followed = nullptr;  // the data of the `follow_up` command's answer
};

// A command that needs confirmation says how to give it; a confirmed one
// shows the answer of the command it held, as that command's.
Shown show_answer(const nlohmann::json& answer, const nlohmann::json& command, const ShowOptions& options);

}  // namespace corvane::cli
