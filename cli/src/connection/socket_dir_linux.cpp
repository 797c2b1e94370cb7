#include "cli/src/connection/socket_dir.hpp"

#include <pwd.h>
#include <unistd.h>

#include <vector>

#include "cli/src/util/env.hpp"

namespace corvane::connection {

std::optional<std::filesystem::path> home_directory() {
  if (auto home = env::get_non_empty("HOME")) return std::filesystem::path(*home);
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? size_t(size) : 16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return std::nullopt;
  if (!found->pw_dir || !*found->pw_dir) return std::nullopt;
  return std::filesystem::path(found->pw_dir);
}

std::filesystem::path system_temp_dir() {
  std::error_code ec;
  auto dir = std::filesystem::temp_directory_path(ec);
  return ec || dir.empty() ? std::filesystem::path("/tmp") : dir;
}

}  // namespace corvane::connection
