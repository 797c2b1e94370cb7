/*
 * Wraps the socket calls that tune a connection and let a blocked read be ended from elsewhere. A
 * SocketDuplicate holds its own descriptor, with -1 as the mark for holding none.
 */
#include "cli/src/native/cdp/client_socket.hpp"

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

namespace corvane::cdp {

void enable_tcp_keepalive(int fd) {
  int on = 1;
  int idle = 30;
  int interval = 10;
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
}

Result<SocketDuplicate> SocketDuplicate::of(int fd) {
  // The copy is closed on exec from the start, so a browser spawned meanwhile cannot inherit it.
  int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return fail(fmt::format("Failed to duplicate CDP socket: {}", std::strerror(errno)));
  return SocketDuplicate(copy);
}

SocketDuplicate::SocketDuplicate(SocketDuplicate&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)) {}

SocketDuplicate& SocketDuplicate::operator=(SocketDuplicate&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    // The source is left at -1, so the descriptor has one owner and is closed once.
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

SocketDuplicate::~SocketDuplicate() {
  if (fd_ >= 0) ::close(fd_);
}

void SocketDuplicate::shutdown() const {
  // Shutdown acts on the connection, not on this descriptor, which stays open until destruction.
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

}  // namespace corvane::cdp
