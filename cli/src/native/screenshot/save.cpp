/*
 * Turns a Base64 picture into a file and answers the path written. The text is decoded first, so
 * bad input touches no disk; then the bytes go either to the caller's path or to a new
 * time-stamped file in a directory prepared beforehand.
 */
#include "cli/src/native/screenshot/save.hpp"

#include <filesystem>

#include <fmt/format.h>

#include "cli/src/connection/output_dir.hpp"
#include "cli/src/util/base64.hpp"

namespace corvane::screenshot {
namespace {

namespace fs = std::filesystem;

}  // namespace

std::string_view file_extension(const ScreenshotOptions& options) { return options.format == "jpeg" ? "jpg" : "png"; }

Result<std::string> save_screenshot(const std::string& base64, const ScreenshotOptions& options) {
  auto bytes = util::decode_base64(base64);
  if (!bytes) return fail(fmt::format("Failed to decode screenshot: {}", bytes.error()));
  // An explicit path wins: screenshot_dir and the extension for the format are not consulted.
  if (options.path) {
    if (auto wrote = connection::write_file(*options.path, *bytes); !wrote)
      return fail(fmt::format("Failed to save screenshot to {}: {}", *options.path, wrote.error()));
    return *options.path;
  }

  Result<fs::path> dir = fs::path();
  if (options.screenshot_dir) {
    std::error_code ignored;  // a directory that cannot be made shows as the write failure
    // A name the system would cut short is refused by the write, with nothing made.
    if (options.screenshot_dir->find('\0') == std::string::npos)
      fs::create_directories(*options.screenshot_dir, ignored);
    dir = fs::path(*options.screenshot_dir);
  } else {
    dir = connection::ensure_output_dir("screenshots");
  }
  const std::string stem = fmt::format("screenshot-{}", connection::unix_millis());
  const std::string_view extension = file_extension(options);
  // Only the default output directory can fail here, as the branch for screenshot_dir stores a
  // path in any case. The stem is built earlier so that this message can name the file.
  if (!dir) return fail(fmt::format("Failed to save screenshot to {}.{}: {}", stem, extension, dir.error()));
  auto written = connection::write_new_file(*dir, stem, extension, *bytes);
  if (!written)
    return fail(fmt::format("Failed to save screenshot to {}: {}", (*dir / fmt::format("{}.{}", stem, extension)).string(),
                            written.error()));
  // Answers the path the write reports, not one rebuilt from the stem, because a taken name gets a
  // suffix.
  return written->string();
}

}  // namespace corvane::screenshot
