#pragma once
// The command line's side of one exchange with a session host: the request
// line sent, the answer line read with the host's heartbeats before it
// skipped, and a give-up on a host that sends nothing at all for the silence
// limit (a stopped or hung host; a command that runs long keeps the
// heartbeats coming). The host's first heartbeat tells that it took the
// command: a failure before it means the command did not run.

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

namespace corvane::cli {

struct ExchangeFailure {
  enum class Kind {
    send,    // the request could not be sent (`error` says why)
    ended,   // the host closed the connection before the whole answer line
    silent,  // the host sent nothing for the silence limit
  };
  Kind kind;
  int error = 0;
  bool taken = false;  // a heartbeat had come: the host took the command
};

// Sends `line` and a line feed on the connected socket `fd`, closes its
// sending side and reads the answer line (without its line feed and the
// heartbeats before it). A host that answered before it closed (a refusal)
// is read even when the request could not be sent whole.
std::expected<std::string, ExchangeFailure> exchange(int fd, std::string_view line,
                                                     std::chrono::milliseconds silence);

}  // namespace corvane::cli
