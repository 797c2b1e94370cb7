#include "cli/src/connection/socket_dir.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "cli/src/util/env.hpp"
#include "cli/src/validation/session_name.hpp"

namespace corvane::connection {
namespace {

namespace fs = std::filesystem;

// An environment value that counts as set: present, non-empty, valid UTF-8.
std::optional<std::string> env_text(const char* name) {
  auto value = env::get_non_empty(name);
  if (!value || !validation::is_valid_utf8(*value)) return std::nullopt;
  return value;
}

// The directories below the base, in order from the top.
std::vector<std::string> namespace_components(std::optional<std::string_view> ns) {
  if (!ns) return {};
  auto safe = validation::sanitize_session_component(*ns);
  if (safe.empty()) return {};
  return {"namespaces", std::move(safe), "run"};
}

std::optional<std::string> namespace_from_env() { return env_text("CORVANE_NAMESPACE"); }

Result<void> make_dir(const fs::path& dir) {
  if (::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST) return {};
  return fail(fmt::format("Failed to create socket directory {}: {}", dir.string(), std::strerror(errno)));
}

// Creates each missing directory above `dir`, 0700.
void make_parents(const fs::path& dir) {
  fs::path at;
  for (const auto& part : dir.parent_path()) {
    at /= part;
    if (at.has_relative_path()) (void)::mkdir(at.c_str(), 0700);
  }
}

// A real directory of this user that no one else can write to.
Result<void> check_dir(const fs::path& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) {
    return fail(fmt::format("Failed to inspect socket directory {}: {}", dir.string(), std::strerror(errno)));
  }
  constexpr std::string_view fix = "remove it, or set CORVANE_SOCKET_DIR to a private directory of your own";
  if (S_ISLNK(st.st_mode)) return fail(fmt::format("Socket directory {} is a symbolic link; {}", dir.string(), fix));
  if (!S_ISDIR(st.st_mode)) return fail(fmt::format("Socket directory {} is not a directory", dir.string()));
  if (st.st_uid != ::geteuid()) {
    return fail(fmt::format("Socket directory {} belongs to another user (uid {}); {}", dir.string(), st.st_uid, fix));
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return fail(fmt::format("Socket directory {} can be written by other users (mode {:o}); run chmod 700 {}",
                            dir.string(), st.st_mode & 07777, dir.string()));
  }
  return {};
}

// The directory, made (with its parents when `parents`) unless something is
// there already, then checked.
Result<void> ensure_dir(const fs::path& dir, bool parents) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) {
    if (parents) make_parents(dir);
    if (auto made = make_dir(dir); !made) return made;
  }
  return check_dir(dir);
}

}  // namespace

SocketBase choose_socket_base(const std::optional<std::string>& socket_dir_env,
                              const std::optional<std::string>& xdg_runtime_dir,
                              const std::optional<fs::path>& home, const fs::path& temp_dir) {
  if (socket_dir_env && !socket_dir_env->empty()) return {fs::path(*socket_dir_env), false};
  if (xdg_runtime_dir && !xdg_runtime_dir->empty()) return {fs::path(*xdg_runtime_dir) / "corvane", false};
  if (home && !home->empty()) return {*home / ".corvane", false};
  return {temp_dir / "corvane", true};
}

SocketBase socket_base() {
  auto socket_dir = env_text("CORVANE_SOCKET_DIR");
  auto runtime_dir = env_text("XDG_RUNTIME_DIR");
  // The home and temporary directories are looked up only when they are needed.
  if (socket_dir || runtime_dir) return choose_socket_base(socket_dir, runtime_dir, std::nullopt, {});
  return choose_socket_base(socket_dir, runtime_dir, home_directory(), system_temp_dir());
}

fs::path get_socket_dir_for_namespace(std::optional<std::string_view> ns) {
  fs::path dir = socket_base().path;
  for (const auto& part : namespace_components(ns)) dir /= part;
  return dir;
}

fs::path get_socket_dir() {
  auto ns = namespace_from_env();
  return get_socket_dir_for_namespace(ns ? std::optional<std::string_view>(*ns) : std::nullopt);
}

Result<fs::path> ensure_socket_dir_for_namespace(std::optional<std::string_view> ns) {
  return ensure_socket_dir_under(socket_base(), ns);
}

Result<fs::path> ensure_socket_dir_under(const SocketBase& base, std::optional<std::string_view> ns) {
  fs::path dir = base.path;
  if (auto ok = ensure_dir(dir, !base.in_shared_temp); !ok) return fail(ok.error());
  for (const auto& part : namespace_components(ns)) {
    dir /= part;
    if (auto ok = ensure_dir(dir, false); !ok) return fail(ok.error());
  }
  return dir;
}

Result<fs::path> ensure_socket_dir() {
  auto ns = namespace_from_env();
  return ensure_socket_dir_for_namespace(ns ? std::optional<std::string_view>(*ns) : std::nullopt);
}

Result<fs::path> session_file(const fs::path& dir, std::string_view session, std::string_view kind) {
  if (!validation::is_safe_file_name_part(session)) return fail(validation::unsafe_session_name_error(session));
  return dir / fmt::format("{}.{}", session, kind);
}

}  // namespace corvane::connection
