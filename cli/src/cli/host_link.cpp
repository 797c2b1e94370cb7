#include "cli/src/cli/host_link.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace corvane::cli {

namespace {

using std::chrono::milliseconds;

// The call was interrupted, or the socket has nothing more now.
bool interrupted(ssize_t n) { return n < 0 && errno == EINTR; }
bool would_block(ssize_t n) { return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK); }

}  // namespace

ClientLink::ClientLink(util::UniqueFd fd, const ExchangeLimits& limits, Clock::time_point now)
    : fd_(std::move(fd)), limits_(limits), deadline_(now + milliseconds(limits.request_ms)) {}

short ClientLink::events() const {
  if (stage_ == Stage::reading) return POLLIN;
  if (stage_ == Stage::writing) return POLLOUT;
  return 0;
}

ClientLink::Clock::time_point ClientLink::due() const {
  if (stage_ == Stage::waiting) return next_heartbeat_.value_or(Clock::time_point::max());
  if (stage_ == Stage::done) return Clock::time_point::max();
  return deadline_;
}

bool ClientLink::idle() const {
  if (stage_ != Stage::reading || !buffer_.empty()) return false;
  char byte;
  ssize_t n;
  do {
    n = ::recv(fd_.get(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  } while (interrupted(n));
  return n <= 0;
}

ClientLink::Read ClientLink::read() {
  if (stage_ != Stage::reading) return {};
  char chunk[65536];
  for (;;) {
    ssize_t n = ::recv(fd_.get(), chunk, sizeof(chunk), 0);
    if (interrupted(n)) continue;
    if (would_block(n)) return {};
    if (n <= 0) return Refusal{"Invalid command request: no complete line"};
    std::string_view got(chunk, static_cast<std::size_t>(n));
    if (auto newline = got.find('\n'); newline != std::string_view::npos) {
      buffer_.append(got.substr(0, newline));
      return Request{std::exchange(buffer_, {})};
    }
    buffer_.append(got);
    if (buffer_.size() > kMaxRequestLine)
      return Refusal{"Invalid command request: no complete line within " + std::to_string(kMaxRequestLine >> 20) +
                     " MiB"};
  }
}

void ClientLink::wait(bool heartbeats, Clock::time_point now) {
  stage_ = Stage::waiting;
  buffer_.clear();
  buffer_.shrink_to_fit();
  if (heartbeats) heartbeat(now);
}

void ClientLink::heartbeat(Clock::time_point now) {
  ssize_t n = ::send(fd_.get(), &kHeartbeat, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
  if (n < 0 && !would_block(n) && !interrupted(n)) hang_up();
  else next_heartbeat_ = now + milliseconds(std::max<std::uint64_t>(limits_.heartbeat_ms, 1));
}

void ClientLink::answer(std::string text, Clock::time_point now) {
  if (stage_ == Stage::done) return;
  buffer_ = std::move(text);
  buffer_ += '\n';
  written_ = 0;
  stage_ = Stage::writing;
  deadline_ = now + milliseconds(limits_.answer_deadline_ms(buffer_.size()));
  write();
}

void ClientLink::write() {
  while (stage_ == Stage::writing) {
    ssize_t n = ::send(fd_.get(), buffer_.data() + written_, buffer_.size() - written_, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (interrupted(n)) continue;
    if (would_block(n)) return;
    if (n <= 0) {
      stage_ = Stage::done;
      break;
    }
    written_ += static_cast<std::size_t>(n);
    if (written_ == buffer_.size()) stage_ = Stage::done;
  }
  if (stage_ == Stage::done) fd_.reset();
}

void ClientLink::hang_up() {
  if (stage_ == Stage::reading) return;  // read() sees the end
  hung_up_ = stage_ == Stage::waiting;
  stage_ = Stage::done;
  fd_.reset();
}

std::optional<ClientLink::Refusal> ClientLink::tick(Clock::time_point now) {
  if (now < due()) return std::nullopt;
  switch (stage_) {
    case Stage::reading:
      return Refusal{"Invalid command request: no complete line within " + std::to_string(limits_.request_ms) +
                     " ms"};
    case Stage::waiting:
      heartbeat(now);
      return std::nullopt;
    case Stage::writing:
      stage_ = Stage::done;
      fd_.reset();
      return std::nullopt;
    case Stage::done:
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace corvane::cli
