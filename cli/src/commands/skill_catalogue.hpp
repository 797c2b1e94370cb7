#pragma once
// The skills catalogue: usage documents for agents, embedded at build time
// from skills/ as one compact JSON array of {"content", "path"} objects in
// byte order of path.

#include <string_view>

namespace corvane::commands {

std::string_view skill_data_json();

}  // namespace corvane::commands
