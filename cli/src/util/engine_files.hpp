#pragma once
// Files that ship beside the engine: in the folder of the shared object or
// program that holds it (the Python module, the command line's host).

#include <filesystem>
#include <optional>
#include <string_view>

namespace corvane::util {

// The regular file `name` beside the engine's own file; nothing when the
// engine's file is unknown or holds no such neighbour.
std::optional<std::filesystem::path> beside_engine(std::string_view name);

}  // namespace corvane::util
