#pragma once
// The checks of launch options against the chosen engine.

#include <optional>
#include <string>
#include <vector>

#include "cli/src/native/cdp/launch_options.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::browser {

// Options that a launch (or a connect, when `cdp_endpoint_given`) refuses.
Result<void> validate_launch_options(const std::optional<std::vector<std::string>>& extensions,
                                     bool cdp_endpoint_given, const std::optional<std::string>& profile,
                                     const std::optional<std::string>& storage_state, bool allow_file_access,
                                     const std::optional<std::string>& executable_path,
                                     const std::optional<std::string>& ca_cert);
Result<void> validate_lightpanda_options(const cdp::LaunchOptions& options);

// "Timed out after 10000ms waiting for Lightpanda Target domain to
// initialize", with "\nLast error: {}" when there is one.
std::string lightpanda_target_init_timeout(const std::optional<std::string>& last_error);

}  // namespace corvane::browser
