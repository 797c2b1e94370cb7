#include <unistd.h>

#include <system_error>

#include "cli/src/cli/client.hpp"

namespace corvane::cli {

std::filesystem::path host_program() {
  std::error_code error;
  auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) {
    auto beside = self.parent_path() / "corvane-host";
    if (::access(beside.c_str(), X_OK) == 0) return beside;
  }
  return CORVANE_HOST_PATH;
}

}  // namespace corvane::cli
