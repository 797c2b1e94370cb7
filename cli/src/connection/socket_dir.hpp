#pragma once
// The per-user directory that holds each session's side files and sockets.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cli/src/util/result.hpp"

namespace corvane::connection {

// Where the socket directory tree starts, before any namespace.
struct SocketBase {
  std::filesystem::path path;
  // The base lies in the shared system temporary directory (no home directory).
  bool in_shared_temp = false;
};

// The base from its sources, first match wins: `socket_dir_env` as given,
// `xdg_runtime_dir`/corvane, `home`/.corvane, `temp_dir`/corvane. Empty texts
// count as unset.
SocketBase choose_socket_base(const std::optional<std::string>& socket_dir_env,
                              const std::optional<std::string>& xdg_runtime_dir,
                              const std::optional<std::filesystem::path>& home,
                              const std::filesystem::path& temp_dir);

// The base for this process: CORVANE_SOCKET_DIR, XDG_RUNTIME_DIR, the home
// directory, the system temporary directory.
SocketBase socket_base();

// The socket directory of a namespace: base/namespaces/<sanitized>/run, or the
// base when the namespace is absent or sanitizes to nothing. Creates nothing.
std::filesystem::path get_socket_dir_for_namespace(std::optional<std::string_view> ns);

// The socket directory of the namespace in CORVANE_NAMESPACE, read at each call.
std::filesystem::path get_socket_dir();

// Creates the socket directory of a namespace when missing (each new directory,
// missing parents of the base included, 0700) and checks it before use: the
// base and the directories below it must be real directories (not symbolic
// links) of this user that no other user can write to. A refusal says how to
// fix it. Gives the directory.
Result<std::filesystem::path> ensure_socket_dir_for_namespace(std::optional<std::string_view> ns);

// `ensure_socket_dir_for_namespace` under the given base.
Result<std::filesystem::path> ensure_socket_dir_under(const SocketBase& base, std::optional<std::string_view> ns);

// `ensure_socket_dir_for_namespace` for CORVANE_NAMESPACE.
Result<std::filesystem::path> ensure_socket_dir();

// The path of a session's side file, `dir`/<session>.<kind>; a session name
// that `validation::is_safe_file_name_part` refuses fails with its message.
Result<std::filesystem::path> session_file(const std::filesystem::path& dir, std::string_view session,
                                           std::string_view kind);

// Platform: the user's home directory, or nothing when the system reports none.
std::optional<std::filesystem::path> home_directory();
// Platform: the system temporary directory.
std::filesystem::path system_temp_dir();

}  // namespace corvane::connection
