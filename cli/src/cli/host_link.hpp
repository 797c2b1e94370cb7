#pragma once
// One client of a session host, served beside every other client and beside
// the running command, never blocking on its socket: its request line read
// within the request limit, a heartbeat as soon as its command is taken and
// then while it waits or runs, its answer written within the answer limit. A
// request past its deadline is refused, an answer past its own dropped, so no
// client holds the host.

#include <chrono>
#include <optional>
#include <string>
#include <variant>

#include "cli/src/cli/protocol.hpp"
#include "cli/src/util/process.hpp"

namespace corvane::cli {

class ClientLink {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Stage { reading, waiting, writing, done };

  // The whole request line, without its line feed.
  struct Request {
    std::string line;
  };
  // Why the request cannot be taken (to be answered as a failure).
  struct Refusal {
    std::string reason;
  };
  using Read = std::variant<std::monostate, Request, Refusal>;

  // `fd`: a connected, non-blocking socket, accepted at `now`.
  ClientLink(util::UniqueFd fd, const ExchangeLimits& limits, Clock::time_point now);

  Stage stage() const { return stage_; }
  int fd() const { return fd_.get(); }
  // Nothing of a request has arrived yet, not even unread.
  bool idle() const;
  // The client hung up while its command waited or ran.
  bool hung_up() const { return hung_up_; }
  // What to poll the socket for: POLLIN while reading, POLLOUT while writing.
  short events() const;
  // When tick() next has work.
  Clock::time_point due() const;

  // Reads what has arrived: the request once its line is whole, a refusal
  // when the client ended without one or sent more than a request may hold,
  // nothing while more is to come.
  Read read();
  // The request was taken: its answer is awaited, with heartbeats when asked,
  // the first at once (the client's word that its command was taken).
  void wait(bool heartbeats, Clock::time_point now);
  // Starts writing `text` and a line feed.
  void answer(std::string text, Clock::time_point now);
  // Writes what the socket takes; done once all is written.
  void write();
  // The socket reported a hang-up or an error while nothing was to be read.
  void hang_up();
  // Due work: a heartbeat, the end of an answer past its deadline, the
  // refusal of a request past its own.
  std::optional<Refusal> tick(Clock::time_point now);

 private:
  void heartbeat(Clock::time_point now);

  util::UniqueFd fd_;
  ExchangeLimits limits_;
  Stage stage_ = Stage::reading;
  std::string buffer_;  // the request read so far, then the answer left to write
  std::size_t written_ = 0;
  Clock::time_point deadline_;
  std::optional<Clock::time_point> next_heartbeat_;
  bool hung_up_ = false;
};

}  // namespace corvane::cli
