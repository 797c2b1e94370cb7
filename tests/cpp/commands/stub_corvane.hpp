#pragma once
// The stub corvane program (tests/support/stubs/corvane) put first on PATH,
// with its argument log in a scratch directory.

#include <cstdlib>
#include <string>
#include <vector>

#include "cli/src/util/json.hpp"
#include "tests/support/scoped_env.hpp"

namespace corvane::testing {

class StubCorvane {
 public:
  StubCorvane() {
    const char* path = std::getenv("PATH");
    env_.set("PATH", std::string(CORVANE_SOURCE_DIR) + "/tests/support/stubs/corvane:" + (path ? path : "/usr/bin:/bin"));
    env_.set("CORVANE_STUB_ARGS", (scratch_ / "args.jsonl").string());
    env_.unset("CORVANE_STUB_STDOUT").unset("CORVANE_STUB_STDERR").unset("CORVANE_STUB_SLEEP");
    env_.set("CORVANE_STUB_PIDFILE", (scratch_ / "pids").string());
  }
  ScopedEnv& env() { return env_; }
  const ScratchDir& scratch() const { return scratch_; }

  // One entry per run: {"args": [...], "stdin": ..., "env": {...}}.
  std::vector<json::Json> runs() const {
    std::vector<json::Json> runs;
    const std::string text = read_file(scratch_ / "args.jsonl");
    for (std::size_t begin = 0, end; (end = text.find('\n', begin)) != std::string::npos; begin = end + 1)
      runs.push_back(*json::parse(std::string_view(text).substr(begin, end - begin)));
    return runs;
  }

 private:
  ScratchDir scratch_;
  ScopedEnv env_;
};

}  // namespace corvane::testing
