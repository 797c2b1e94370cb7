#include "cli/src/install/installer.hpp"

namespace corvane::install {

// Its archive holds "chrome-linux64/chrome", found as "chrome" once the top
// directory is stripped.
std::string_view platform_key() { return "linux64"; }

}  // namespace corvane::install
