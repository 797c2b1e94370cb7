#include "cli/src/install/browsers_dir.hpp"

#include <array>

namespace corvane::install {

std::span<const char* const> chrome_binary_layouts() {
  // The installer strips the archive's top directory; builds unpacked whole keep it.
  static constexpr std::array<const char*, 2> kLayouts = {"chrome", "chrome-linux64/chrome"};
  return kLayouts;
}

}  // namespace corvane::install
