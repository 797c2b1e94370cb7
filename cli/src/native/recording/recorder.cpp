/*
 * Checks a recording request, switches the shared recorder state between armed and idle, and
 * builds the JSON replies for both commands. Starting runs its checks before the first write, so a
 * refused start changes nothing, and then zeroes the counters that stopping later reports.
 * Stopping is valid only after a start, and it reads the settings and contact sheet path which
 * that start stored. The small path and number helpers serve these checks and their messages.
 */
#include "cli/src/native/recording/recorder.hpp"

#include <cmath>
#include <filesystem>
#include <mutex>

#include <fmt/format.h>

#include "cli/src/util/base64.hpp"
#include "cli/src/util/text.hpp"

namespace corvane::recording {

Result<std::uint32_t> validate_fps(std::uint32_t fps) {
  if (fps >= 1 && fps <= kMaxFps) return fps;
  return fail(fmt::format("Invalid fps: {} is out of range (valid range: 1-{})", fps, kMaxFps));
}

// Trailing slashes are dropped first, so "/tmp/Clip.WEBM/" is searched as "Clip.WEBM" and gives
// "webm".
std::optional<std::string> output_extension(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  auto dot = name.rfind('.');
  // A dot in first place starts a hidden file's name, so ".webm" counts as having no extension.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return util::ascii_lower(name.substr(dot + 1));
}

Result<void> validate_output_path(std::string_view path) {
  auto extension = output_extension(path);
  if (!extension || extension->empty())
    return fail(fmt::format("Invalid output path: '{}' has no extension (use .webm or .mp4)", path));
  return {};
}

std::string shortest_decimal(double value) {
  // fmt would write "nan" in lower case, so this one value is spelled out by hand.
  if (std::isnan(value)) return "NaN";
  return fmt::format("{}", value);
}

std::string contact_sheet_path_for(std::string_view path) {
  std::filesystem::path video{std::string(path)};
  std::string stem = video.has_filename() ? video.stem().string() : std::string();
  // A path that ends in a slash has no file name, hence the fallback stem; "out/demo.webm" gives
  // "out/demo.contact-sheet.png".
  if (stem.empty()) stem = "recording";
  return (video.parent_path() / (stem + ".contact-sheet.png")).string();
}

Result<Json> recording_start(RecordingState& recorder, SharedCursor& cursor, std::string_view path,
                             const RecordingOptions& options) {
  if (recorder.active) return fail("Recording already active");
  if (auto checked = validate_output_path(path); !checked) return fail(std::move(checked.error()));
  auto fps = validate_fps(options.fps.value_or(kDefaultFps));
  if (!fps) return fail(std::move(fps.error()));
  const double threshold = options.contact_sheet_threshold;
  // NaN is false in both range comparisons and would slip through them, so finiteness is tested as
  // well.
  if (!std::isfinite(threshold) || threshold < 0 || threshold > 1)
    return fail(fmt::format("Invalid contact sheet threshold: {} is out of range (valid range: 0-1)",
                            shortest_decimal(threshold)));

  recorder.active = true;
  recorder.output_path = std::string(path);
  recorder.fps = *fps;
  recorder.frames = recorder.dropped_frames = recorder.captured_frames = recorder.contact_sheet_frames = 0;
  recorder.cursor = options.cursor;
  {
    // Old samples go and the new setting arrives under one lock, so no other holder of the mutex
    // sees one without the other.
    std::lock_guard lock(cursor.mutex);
    cursor.history.samples.clear();
    cursor.history.enabled = options.cursor;
  }
  recorder.contact_sheet = options.contact_sheet;
  recorder.contact_sheet_threshold = threshold;
  // recording_stop takes a present path as the sign that a contact sheet was asked for, so the
  // previous run's path must not survive.
  recorder.contact_sheet_path.reset();
  recorder.contact_sheet_error.reset();
  if (options.contact_sheet) recorder.contact_sheet_path = contact_sheet_path_for(path);

  Json data{{"contactSheet", recorder.contact_sheet}, {"cursor", recorder.cursor}, {"fps", recorder.fps},
            {"path", recorder.output_path}, {"started", true}};
  if (recorder.contact_sheet_path) {
    data["contactSheetPath"] = *recorder.contact_sheet_path;
    data["contactSheetThreshold"] = threshold;
  }
  return data;
}

Result<Json> recording_stop(RecordingState& recorder) {
  if (!recorder.active) return fail("No recording in progress");
  // Disarming comes before the frame check, so a recording that ended without frames can still be
  // followed by a new start.
  recorder.active = false;
  if (recorder.frames == 0) return fail("No frames captured");
  Json data{{"capturedFrames", recorder.captured_frames}, {"droppedFrames", recorder.dropped_frames},
            {"fps", recorder.fps}, {"frames", recorder.frames}, {"path", recorder.output_path}};
  if (recorder.contact_sheet_path) {
    data["contactSheetFrames"] = recorder.contact_sheet_frames;
    data["contactSheetPath"] = *recorder.contact_sheet_path;
    data["contactSheetThreshold"] = recorder.contact_sheet_threshold;
  }
  if (recorder.contact_sheet_error) data["warning"] = *recorder.contact_sheet_error;
  return data;
}

std::optional<std::string> decode_frame_data(const Json& value) {
  const Json* data = json::member(value, "data");
  if (!data || !data->is_string()) return std::nullopt;
  auto bytes = util::decode_base64(data->get_ref<const std::string&>());
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

}  // namespace corvane::recording
