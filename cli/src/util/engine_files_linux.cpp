/*
 * Finds a named file next to the binary that holds beside_engine, by asking dladdr which loaded
 * file the function's own address belongs to.
 */
#include "cli/src/util/engine_files.hpp"

#include <dlfcn.h>

#include <system_error>

namespace corvane::util {

std::optional<std::filesystem::path> beside_engine(std::string_view name) {
  Dl_info info{};
  if (!::dladdr(reinterpret_cast<void*>(&beside_engine), &info) || !info.dli_fname || !*info.dli_fname)
    return std::nullopt;
  auto beside = std::filesystem::path(info.dli_fname).parent_path() / name;
  std::error_code ec;
  // A relative dli_fname gives nothing, as it would depend on the current directory.
  if (!beside.is_absolute() || !std::filesystem::is_regular_file(beside, ec)) return std::nullopt;
  return beside;
}

}  // namespace corvane::util
