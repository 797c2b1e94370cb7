#include "cli/src/cli/client_exchange.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "cli/src/cli/protocol.hpp"

namespace corvane::cli {

namespace {

using Kind = ExchangeFailure::Kind;

// Waits until `fd` is ready for `events`; false when the silence limit passed first.
bool ready(int fd, short events, std::chrono::milliseconds silence) {
  pollfd waiting{fd, events, 0};
  for (;;) {
    int n = ::poll(&waiting, 1, static_cast<int>(silence.count()));
    if (n < 0 && errno == EINTR) continue;
    return n != 0;
  }
}

}  // namespace

std::expected<std::string, ExchangeFailure> exchange(int fd, std::string_view line,
                                                     std::chrono::milliseconds silence) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
    return std::unexpected(ExchangeFailure{Kind::send, errno});
  std::string request(line);
  request += '\n';
  std::optional<ExchangeFailure> unsent;
  for (std::string_view rest = request; !rest.empty();) {
    ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n > 0) {
      rest.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!ready(fd, POLLOUT, silence)) return std::unexpected(ExchangeFailure{Kind::silent});
    } else {
      unsent = ExchangeFailure{Kind::send, n < 0 ? errno : EPIPE};
      break;
    }
  }
  if (!unsent) ::shutdown(fd, SHUT_WR);

  std::string answer;
  bool taken = false;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (unsent) return std::unexpected(*unsent);  // the host answered nothing before it closed
      if (!ready(fd, POLLIN, silence)) return std::unexpected(ExchangeFailure{Kind::silent, 0, taken});
      continue;
    }
    if (n <= 0) return std::unexpected(unsent.value_or(ExchangeFailure{Kind::ended, 0, taken}));
    std::string_view got(buffer, static_cast<std::size_t>(n));
    if (answer.empty()) {
      const std::size_t beats = std::min(got.find_first_not_of(kHeartbeat), got.size());
      taken = taken || beats > 0;
      got.remove_prefix(beats);
    }
    if (auto newline = got.find('\n'); newline != std::string_view::npos) {
      answer.append(got.substr(0, newline));
      return answer;
    }
    answer.append(got);
  }
}

}  // namespace corvane::cli
