#include "cli/src/util/reaper.hpp"

#include <dlfcn.h>

namespace corvane::util {

namespace {
constexpr const char* kProgram = "corvane-reaper";
}  // namespace

std::optional<std::filesystem::path> reaper_program() {
  std::error_code ec;
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&reaper_program), &info) && info.dli_fname && *info.dli_fname) {
    auto beside = std::filesystem::path(info.dli_fname).parent_path() / kProgram;
    if (beside.is_absolute() && std::filesystem::is_regular_file(beside, ec)) return beside;
  }
#ifdef CORVANE_REAPER_PATH
  if (std::filesystem::is_regular_file(CORVANE_REAPER_PATH, ec)) return std::filesystem::path(CORVANE_REAPER_PATH);
#endif
  return std::nullopt;
}

}  // namespace corvane::util
