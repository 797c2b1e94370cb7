#pragma once
// A tool result that names a screenshot, turned into an inline image for the
// dashboard.

#include <cstddef>
#include <string>
#include <string_view>

namespace corvane::commands {

// Files larger than this are never read.
inline constexpr std::size_t kMaxEnrichedFileBytes = 20 * 1024 * 1024;

// The first line that names an existing ".png", ".jpg" or ".jpeg" file (the
// whole line, else the word that ends with the extension's last occurrence)
// becomes {"image": data URL, "text": output}: the picture as a JPEG of
// quality 40 at most 1024 pixels wide, or the file's own bytes when it does
// not decode. Only regular files of at most 20 MiB inside the engine's
// output directories count; anything else leaves the output unchanged.
std::string enrich_tool_output(std::string_view output);

}  // namespace corvane::commands
