/*
 * Claims a session's Unix socket and answers questions about who is at its other end.
 * bind_control_socket builds the address, probes an existing entry with connects, removes a stale
 * one, then binds, restricts the mode and listens. The listener it returns belongs to the caller
 * and blocks until make_non_blocking is applied to it.
 */
#include "cli/src/connection/control_socket.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace corvane::connection {

namespace fs = std::filesystem;

std::optional<sockaddr_un> unix_address(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  // One byte of sun_path is kept for the terminating NUL: on Linux it has 108 bytes, so 107 is the
  // longest path that fits.
  if (text.empty() || text.size() >= sizeof(address.sun_path)) return std::nullopt;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

util::UniqueFd unix_socket() { return util::UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)); }

bool connects(const fs::path& path) {
  auto address = unix_address(path);
  if (!address) return false;
  util::UniqueFd fd = unix_socket();
  if (!fd) return false;
  int rc;
  do {
    rc = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address));
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

// The kernel supplies these credentials, not the peer's own messages. A failing query counts as
// another user.
bool peer_is_same_user(int fd) {
  ucred peer{};
  socklen_t size = sizeof(peer);
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::geteuid();
}

Result<util::UniqueFd> bind_control_socket(const fs::path& path, std::string_view session) {
  auto failed = [&](std::string_view reason) {
    return fail(fmt::format("failed to bind dashboard control socket '{}': {}", path.string(), reason));
  };
  auto address = unix_address(path);
  if (!address) {
    return failed(fmt::format("the path is {} bytes long, more than the {} a Unix socket address holds",
                              path.native().size(), sizeof(sockaddr_un::sun_path) - 1));
  }
  struct stat existing {};
  // bind() fails on a name that already exists, so a stale entry has to go first. lstat also finds
  // a dangling link, which is then unlinked itself.
  if (::lstat(path.c_str(), &existing) == 0) {
    if (connects(path)) return fail(fmt::format("session '{}' already has an active corvane control socket", session));
    ::unlink(path.c_str());
  }
  util::UniqueFd listener = unix_socket();
  if (!listener) return failed(std::strerror(errno));
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0)
    return failed(std::strerror(errno));
  // Nobody can connect before listen(), so the mode is set in time.
  if (::chmod(path.c_str(), 0600) != 0 || ::listen(listener.get(), SOMAXCONN) != 0) {
    // Copied before unlink, which may overwrite errno.
    std::string reason = std::strerror(errno);
    ::unlink(path.c_str());
    return failed(reason);
  }
  return listener;
}

Result<void> make_non_blocking(int fd) {
  // The current flags are read first, so that adding O_NONBLOCK keeps the others.
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
    return fail(fmt::format("failed to configure dashboard control socket: {}", std::strerror(errno)));
  return {};
}

}  // namespace corvane::connection
