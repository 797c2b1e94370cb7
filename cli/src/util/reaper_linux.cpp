/*
 * Finds the guard program on disk: a copy beside the engine wins, and the path fixed at build
 * time, if one was defined, is tried only without it.
 */
#include "cli/src/util/reaper.hpp"

#include <system_error>

#include "cli/src/util/engine_files.hpp"

namespace corvane::util {

namespace {
constexpr const char* kProgram = "corvane-reaper";
}  // namespace

std::optional<std::filesystem::path> reaper_program() {
  if (auto beside = beside_engine(kProgram)) return beside;
  std::error_code ec;
#ifdef CORVANE_REAPER_PATH
  if (std::filesystem::is_regular_file(CORVANE_REAPER_PATH, ec)) return std::filesystem::path(CORVANE_REAPER_PATH);
#endif
  return std::nullopt;
}

}  // namespace corvane::util
