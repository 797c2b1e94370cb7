/*
 * Answers two questions from the launch settings alone; an empty extension list still leaves
 * headless mode possible.
 */
#include "cli/src/native/cdp/launch_options.hpp"

namespace corvane::cdp {

bool runs_headless(const LaunchOptions& options) {
  return options.headless && (!options.extensions || options.extensions->empty());
}

bool profile_is_path(const std::string& profile) {
  return profile.find_first_of("/\\~") != std::string::npos;
}

}  // namespace corvane::cdp
