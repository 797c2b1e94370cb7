#pragma once
// How the command line shows an answer: the main value of its data on
// standard output (the whole answer with --json), warnings and errors on
// standard error; and the exit status that goes with it.

#include <string>

#include <nlohmann/json.hpp>

namespace corvane::cli {

struct Shown {
  std::string out;  // for standard output
  std::string err;  // for standard error
  int status = 0;   // 0 on success, 1 on failure
};

// The main value is the first of `snapshot`, `text`, `title`, `url`,
// `result`, `path`, `content` and `value` that the data holds: text as it
// is, any other value as compact JSON; nothing when it holds none.
Shown show_answer(const nlohmann::json& answer, bool whole_answer);

}  // namespace corvane::cli
