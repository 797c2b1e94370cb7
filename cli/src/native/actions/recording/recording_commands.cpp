/*
 * Starts, stops and restarts video recordings of the active page, for the recording commands and
 * the simpler video commands. A start validates its parameters, probes ffmpeg, opens the output
 * file, picks the page, marks the recording state as started and last hands client, session and
 * file to the recording task. The shared recording state and that task are separate, so a stop
 * ends the task first and then the state. Since other work may run during an await, what was
 * checked before one may have to be checked again after it.
 */
#include "cli/src/native/actions/recording/recording_commands.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "cli/src/connection/output_dir.hpp"
#include "cli/src/native/actions/navigation/navigation.hpp"
#include "cli/src/native/recording/encoder.hpp"
#include "cli/src/runtime/runtime.hpp"

namespace corvane::actions {

using boost::asio::awaitable;
using json::text_member;

namespace {

// `url` when it is non-empty text.
std::optional<std::string> start_url(const Json& command) {
  const std::string* url = text_member(command, "url");
  if (!url || url->empty()) return std::nullopt;
  return *url;
}

// No URL and "about:blank" pass without a check: the first navigates nowhere and the second loads
// no site.
awaitable<Result<void>> check_start_url(DaemonState& state, const std::optional<std::string>& url) {
  if (!url || *url == "about:blank") co_return Result<void>{};
  auto checking = check_allowed_url(state, *url);
  co_return co_await std::move(checking);
}

// The probe blocks, so it is handed to the runtime's blocking runner and the coroutine only waits
// for its result.
awaitable<Result<void>> ffmpeg_available(DaemonState& state) {
  auto checking = runtime::run_blocking(*state.runtime, [] { return recording::check_ffmpeg_available(); });
  co_return co_await std::move(checking);
}

// Waits for the page's load, so that the recording starts on the requested page and not on the one
// before it. Without a URL the current page stays.
awaitable<Result<void>> open_start_url(DaemonState& state, const std::optional<std::string>& url) {
  if (!url) co_return Result<void>{};
  auto navigating = navigate_active_page(state, *url, browser::WaitUntil::Load);
  auto navigated = co_await std::move(navigating);
  if (!navigated) co_return fail(std::move(navigated.error()));
  co_return Result<void>{};
}

// The recorder whose unfinished video `entry` is: the temporary of a video
// "{name}.{ext}" is ".{name}.{ext}.tmp.{pid}-{n}.{ext}".
std::optional<pid_t> recorder_of_temporary(std::string_view entry) {
  const auto extension = recording::output_extension(entry);
  if (!extension || extension->empty()) return std::nullopt;
  const auto temporary = connection::replacement_temporary(entry, "." + *extension);
  // The extension has to appear twice: ".clip.webm.tmp.4321-0.webm" belongs to "clip.webm" and
  // yields 4321, while ".notes.txt.tmp.4321-0.webm" is refused, because "txt" isn't "webm".
  if (!temporary || recording::output_extension(temporary->first) != extension) return std::nullopt;
  return temporary->second;
}

// The video's file, checked and opened as other output files are (a regular
// file or none, no link, a writable folder) before anything is armed; the
// contact sheet's path, when there is one, is checked the same way. ffmpeg
// writes its temporary sibling, which keeps the extension ffmpeg reads the
// format from; an old file at the target stays until the stop succeeds. The
// unfinished videos that recorders no longer running left in the folder go,
// whatever their names.
Result<connection::OutputFile> open_video_output(const std::string& path, bool contact_sheet) {
  // The message names the path that was refused, which can be the contact sheet's and not the one
  // the user typed.
  auto refused = [](const std::string& target, const std::string& reason) {
    return fail(fmt::format("Cannot record to '{}': {}", target, reason));
  };
  auto target = connection::check_output_target(path);
  if (!target) return refused(path, target.error());
  if (contact_sheet) {
    const std::string sheet = recording::contact_sheet_path_for(path);
    if (auto checked = connection::check_output_target(sheet); !checked) return refused(sheet, checked.error());
  }
  // Runs only once the targets have passed their checks, so a refused path leaves its folder as it
  // was.
  connection::remove_orphaned_temporaries(target->parent_path(), recorder_of_temporary);
  auto file = connection::OutputFile::replace(*target, 0600, "." + recording::output_extension(path).value_or(""));
  if (!file) return refused(path, file.error());
  return file;
}

// Fixes the page to be recorded at one moment. Sharing the client and copying the session id keeps
// both usable when another tab becomes active later.
struct PageToRecord {
  std::shared_ptr<cdp::CdpClient> client;
  std::string session;
};

Result<PageToRecord> page_to_record(const DaemonState& state) {
  if (!state.browser) return fail("Browser not launched");
  auto session = state.browser->active_session_id();
  if (!session) return fail(std::move(session.error()));
  return PageToRecord{state.browser->client, std::move(*session)};
}

}  // namespace

Result<std::optional<std::uint32_t>> recording_fps_from_command(const Json& command) {
  const Json* fps = json::member(command, "fps");
  // Absent and null both mean that no rate was asked for, which is not an error; the empty result
  // leaves the choice to the recorder.
  if (!fps || fps->is_null()) return std::optional<std::uint32_t>{};
  auto value = non_negative_integer(*fps);
  // The range is tested before the conversion to 32 bits, where 4294967296 would silently become
  // 0.
  if (!value || *value > std::numeric_limits<std::uint32_t>::max())
    return fail(fmt::format("Invalid fps: {} is not a positive integer", fps->dump()));
  auto checked = recording::validate_fps(std::uint32_t(*value));
  if (!checked) return fail(std::move(checked.error()));
  return std::optional<std::uint32_t>(*checked);
}

// Collects the options of the recording commands and fails on the first bad one. An explicit null
// is refused as a threshold, since it isn't a number, while a null `fps` counts as absent.
Result<recording::RecordingOptions> recording_options_from_command(const Json& command) {
  recording::RecordingOptions options;
  const Json* threshold = json::member(command, "contactSheetThreshold");
  if (threshold) {
    if (!threshold->is_number())
      return fail(fmt::format("Invalid contact sheet threshold: {} is not a number", threshold->dump()));
    const double value = threshold->get<double>();
    // NaN compares false with both bounds, so the range test alone would let it through. The
    // bounds themselves, 0 and 1, are accepted.
    if (!std::isfinite(value) || value < 0 || value > 1)
      return fail(fmt::format("Invalid contact sheet threshold: {} is out of range (valid range: 0-1)",
                              recording::shortest_decimal(value)));
    options.contact_sheet_threshold = value;
  }
  auto fps = recording_fps_from_command(command);
  if (!fps) return fail(std::move(fps.error()));
  options.fps = *fps;
  options.cursor = json::member(command, "cursor") && *json::member(command, "cursor") == Json(true);
  const Json* sheet = json::member(command, "contactSheet");
  // Giving a threshold asks for the sheet as well: with `contactSheetThreshold` 0.3 it is made
  // even when `contactSheet` is missing or false.
  options.contact_sheet = (sheet && *sheet == Json(true)) || threshold != nullptr;
  return options;
}

// Steps that can refuse the command come before those that change something: parameters, URL and
// ffmpeg are checked before the file is opened, and the file is opened before the page navigates.
// A bad path thus leaves the tab where it was.
awaitable<Result<Json>> handle_recording_start(DaemonState& state, const Json& command) {
  if (state.recording.active) co_return fail("Recording already active");
  const std::string* path = text_member(command, "path");
  if (!path) co_return fail("Missing 'path' parameter");
  const auto url = start_url(command);
  auto options = recording_options_from_command(command);
  if (!options) co_return fail(std::move(options.error()));
  if (auto checked = recording::validate_output_path(*path); !checked) co_return fail(std::move(checked.error()));
  auto checking = check_start_url(state, url);
  if (auto allowed = co_await std::move(checking); !allowed) co_return fail(std::move(allowed.error()));
  // The URL check may have suspended this command long enough for another to start a recording or
  // close the browser, so both conditions are tested after it.
  if (state.recording.active) co_return fail("Recording already active");
  if (!state.browser) co_return fail("Browser not launched");
  auto probing = ffmpeg_available(state);
  if (auto found = co_await std::move(probing); !found) co_return fail(std::move(found.error()));
  auto output = open_video_output(*path, options->contact_sheet);
  if (!output) co_return fail(std::move(output.error()));
  auto opening = open_start_url(state, url);
  if (auto opened = co_await std::move(opening); !opened) co_return fail(std::move(opened.error()));
  // Taken after the navigation, so the session is the one active once the start URL has loaded.
  auto page = page_to_record(state);
  if (!page) co_return fail(std::move(page.error()));
  // From here on the recording state is in use. The data for the answer is made now but returned
  // only when the task has started too.
  auto data = recording::recording_start(state.recording, *state.cursor_history, *path, *options);
  if (!data) co_return fail(std::move(data.error()));
  auto starting = state.start_recording_task(page->client, page->session, std::move(*output));
  if (auto started = co_await std::move(starting); !started) co_return fail(std::move(started.error()));
  // Dashboard clients are told after the task has started, so a failed start never shows as a
  // recording.
  if (auto server = state.stream_server) {
    auto showing = server->set_recording(true, state.engine);
    co_await std::move(showing);
  }
  co_return std::move(*data);
}

awaitable<Result<Json>> handle_recording_stop(DaemonState& state, const Json& command) {
  auto stopping = state.stop_recording_task();
  auto stopped = co_await std::move(stopping);
  // Called before the task's result is looked at, so the recording state is closed even when
  // stopping the task failed. That failure is then the one reported.
  auto data = recording::recording_stop(state.recording);
  if (!stopped) co_return fail(std::move(stopped.error()));
  if (auto server = state.stream_server) {
    auto showing = server->set_recording(false, state.engine);
    co_await std::move(showing);
  }
  co_return data;
}

// Replaces the running recording, or simply starts one when none is running. The parameters, the
// URL and ffmpeg are checked before the old recording is stopped, so a command refused for one of
// them leaves it running.
awaitable<Result<Json>> handle_recording_restart(DaemonState& state, const Json& command) {
  const std::string* path = text_member(command, "path");
  if (!path) co_return fail("Missing 'path' parameter");
  const auto url = start_url(command);
  if (auto checked = recording::validate_output_path(*path); !checked) co_return fail(std::move(checked.error()));
  auto options = recording_options_from_command(command);
  if (!options) co_return fail(std::move(options.error()));
  auto checking = check_start_url(state, url);
  if (auto allowed = co_await std::move(checking); !allowed) co_return fail(std::move(allowed.error()));
  // Without a browser the probe is skipped and the command goes on, so a running recording is
  // still stopped before the missing browser is reported below.
  if (state.browser) {
    auto probing = ffmpeg_available(state);
    if (auto found = co_await std::move(probing); !found) co_return fail(std::move(found.error()));
  }
  // The outcome is dropped so that trouble with the old recording doesn't keep the new one from
  // starting.
  auto stopping = state.stop_recording_task();
  (void)co_await std::move(stopping);
  // Stays null when no recording was active or when ending it failed, so a path in the answer
  // means that the old recording was ended.
  Json previous_path = nullptr;
  if (state.recording.active) {
    if (auto stopped = recording::recording_stop(state.recording)) previous_path = (*stopped)["path"];
  }
  if (!state.browser) co_return fail("Browser not launched");
  // Opened only after the old recording has ended, because the new one may name the same path. A
  // failure from here on leaves no recording running, as the old one is already stopped.
  auto output = open_video_output(*path, options->contact_sheet);
  if (!output) co_return fail(std::move(output.error()));
  auto opening = open_start_url(state, url);
  if (auto opened = co_await std::move(opening); !opened) co_return fail(std::move(opened.error()));
  auto page = page_to_record(state);
  if (!page) co_return fail(std::move(page.error()));
  if (auto armed = recording::recording_start(state.recording, *state.cursor_history, *path, *options);
      !armed)
    co_return fail(std::move(armed.error()));
  auto starting = state.start_recording_task(page->client, page->session, std::move(*output));
  if (auto started = co_await std::move(starting); !started) co_return fail(std::move(started.error()));
  // The answer is read from the recording state and not from the command, so it shows the values
  // in effect, such as the frame rate when none was given.
  const auto& recorder = state.recording;
  Json sheet_path = recorder.contact_sheet_path ? Json(*recorder.contact_sheet_path) : Json(nullptr);
  co_return Json{{"contactSheet", recorder.contact_sheet}, {"contactSheetPath", std::move(sheet_path)},
                 {"cursor", recorder.cursor}, {"fps", recorder.fps}, {"path", recorder.output_path},
                 {"previousPath", std::move(previous_path)}, {"restarted", true}};
}

// The plain variant of a start: it reads only `path` and `fps`, never navigates and makes no
// contact sheet. It ends in the same recording state and task as the fuller command.
awaitable<Result<Json>> handle_video_start(DaemonState& state, const Json& command) {
  const std::string* path = text_member(command, "path");
  if (!path) co_return fail("Missing 'path' parameter");
  if (state.recording.active) co_return fail("A recording is already in progress");
  auto fps = recording_fps_from_command(command);
  if (!fps) co_return fail(std::move(fps.error()));
  if (auto checked = recording::validate_output_path(*path); !checked) co_return fail(std::move(checked.error()));
  // The page is chosen before the ffmpeg probe is awaited, so a change of tab during the probe
  // doesn't change what is recorded.
  auto page = page_to_record(state);
  if (!page) co_return fail(std::move(page.error()));
  auto probing = ffmpeg_available(state);
  if (auto found = co_await std::move(probing); !found) co_return fail(std::move(found.error()));
  auto output = open_video_output(*path, false);
  if (!output) co_return fail(std::move(output.error()));
  // Only the frame rate is set; the other options keep their defaults.
  recording::RecordingOptions options{.fps = *fps};
  if (auto armed = recording::recording_start(state.recording, *state.cursor_history, *path, options);
      !armed)
    co_return fail(std::move(armed.error()));
  auto starting = state.start_recording_task(page->client, page->session, std::move(*output));
  if (auto started = co_await std::move(starting); !started) co_return fail(std::move(started.error()));
  co_return Json{{"fps", state.recording.fps},
                 {"note", "Video recording started. Use video_stop to save the recording."},
                 {"started", true}};
}

// Stopping when nothing is recorded is a success with `stopped` false and a note, not an error.
awaitable<Result<Json>> handle_video_stop(DaemonState& state, const Json& command) {
  if (!state.recording.active)
    co_return Json{{"note", "No video recording was started. Use recording_stop if you used recording_start."},
                   {"stopped", false}};
  auto stopping = state.stop_recording_task();
  if (auto stopped = co_await std::move(stopping); !stopped) co_return fail(std::move(stopped.error()));
  // Reached only after the task has stopped; its result, success or failure, is the answer.
  co_return recording::recording_stop(state.recording);
}

}  // namespace corvane::actions
