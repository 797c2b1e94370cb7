// The rules library's browser build, embedded at build time from the pinned
// npm package.

#include "cli/src/native/a11y/audit.hpp"
#include "node_modules/axe-core/axe.min.js.hpp"

namespace corvane::a11y {

std::string_view axe_source() { return vendor::axe_min; }

}  // namespace corvane::a11y
