#pragma once
// A session's control socket `<session>.sock` in the socket directory: a Unix
// stream socket that only its owner may reach, claimed by one live owner at a
// time.

#include <filesystem>
#include <optional>
#include <string_view>

#include <sys/un.h>

#include "cli/src/util/process.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::connection {

// The socket address of `path`, or nothing when the path does not fit.
std::optional<sockaddr_un> unix_address(const std::filesystem::path& path);

// A new Unix stream socket (close-on-exec).
util::UniqueFd unix_socket();

// One connection to `path` succeeded (and was closed at once).
bool connects(const std::filesystem::path& path);

// The peer of a connected socket runs as this user.
bool peer_is_same_user(int fd);

// Claims the control socket at `path`: a socket that accepts a connection
// belongs to a live owner ("session '{}' already has an active corvane
// control socket"); anything else there is stale and removed. Then binds a
// listener that only this user may connect to (0600). Fails with "failed to
// bind dashboard control socket '{}': {}", also for a path too long for a
// Unix socket address.
Result<util::UniqueFd> bind_control_socket(const std::filesystem::path& path, std::string_view session);

// "failed to configure dashboard control socket: {}".
Result<void> make_non_blocking(int fd);

}  // namespace corvane::connection
