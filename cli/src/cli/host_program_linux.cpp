#include <unistd.h>

#include <system_error>

#include <fmt/format.h>

#include "cli/src/cli/client.hpp"

namespace corvane::cli {

Result<std::filesystem::path> host_program() {
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  const auto beside = (error ? std::filesystem::path() : self.parent_path()) / "corvane-host";
  if (!error && ::access(beside.c_str(), X_OK) == 0) return beside;
  // A program run from its build tree, where the build put the host.
  const std::filesystem::path built = CORVANE_HOST_PATH;
  if (::access(built.c_str(), X_OK) == 0) return built;
  return fail(fmt::format("no session host program: looked for {} beside this program and for {} where it was "
                          "built; reinstall the package (it puts corvane-host beside corvane)",
                          error ? "corvane-host" : beside.string(), built.string()));
}

}  // namespace corvane::cli
