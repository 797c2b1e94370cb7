#pragma once
// Writing a captured picture to its file.

#include <string>

#include "cli/src/native/screenshot/capture.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::screenshot {

// "jpg" for the format "jpeg", else "png".
std::string_view file_extension(const ScreenshotOptions& options);

// Decodes the Base64 picture and writes it: to `path` as given (created or
// replaced; no directory is made), else as a new file
// "screenshot-{epoch ms}.{ext}" (a suffix "-2", "-3" ... when the name is
// taken) in `screenshot_dir` (created with its parents when missing) or in
// the private output directory. Answers the path written. Fails with
// "Failed to decode screenshot: {}" or "Failed to save screenshot to {}: {}".
Result<std::string> save_screenshot(const std::string& base64, const ScreenshotOptions& options);

}  // namespace corvane::screenshot
