#pragma once
// The session host: the background process that owns one session's engine
// (the module's Session: runtime, engine, maintenance) and serves its control
// socket `<session>.sock`, one command at a time, until `close`, a signal,
// the end of its browser or an idle time.

#include <string>
#include <vector>

namespace corvane::cli {

// Runs the host for `--session <name> [--engine <engine>]`, or the browser
// installer for `--install`. Until it serves, failures go to standard error
// and standard error ends with the ready line; afterwards the host writes to
// `<session>.log` in the socket directory. The exit status.
int run_host(const std::vector<std::string>& args);

}  // namespace corvane::cli
