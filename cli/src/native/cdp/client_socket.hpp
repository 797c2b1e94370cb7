#pragma once
// Socket services of the protocol connection: TCP keepalive and a second
// descriptor through which a blocked read can be ended from another task.

#include "cli/src/util/result.hpp"

namespace corvane::cdp {

// Keepalive with 30 s of idleness before the first probe and 10 s between
// probes; the probe count stays as the system has it. Refusals are ignored.
void enable_tcp_keepalive(int fd);

// An owned duplicate of a socket descriptor, closed on destruction.
class SocketDuplicate {
 public:
  // Fails with "Failed to duplicate CDP socket: {}".
  static Result<SocketDuplicate> of(int fd);

  SocketDuplicate(SocketDuplicate&& other) noexcept;
  SocketDuplicate& operator=(SocketDuplicate&& other) noexcept;
  SocketDuplicate(const SocketDuplicate&) = delete;
  SocketDuplicate& operator=(const SocketDuplicate&) = delete;
  ~SocketDuplicate();

  // Shuts the connection down in both directions; a read in progress on
  // any descriptor of the socket ends. Errors are ignored.
  void shutdown() const;

 private:
  explicit SocketDuplicate(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace corvane::cdp
