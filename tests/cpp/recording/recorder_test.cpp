// The recorder's checks, arming and disarming, the command options, the
// attachment test and the frame data.

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "cli/src/native/actions/recording/recording_commands.hpp"
#include "cli/src/native/actions/tasks/capture_slot.hpp"
#include "cli/src/native/recording/recorder.hpp"

namespace corvane::recording {
namespace {

TEST(RecordingChecks, OutputPathsAndRates) {
  struct Case {
    const char* path;
    std::optional<std::string> extension;
    bool accepted;
  };
  // The extension is what follows the last dot of the file name, in lower case. A dot in a
  // directory name or at the start of the name does not count. A trailing dot gives an empty
  // extension, which is refused like a missing one. Other extensions, such as mkv, pass although
  // the message suggests only two.
  const Case cases[] = {
      {"clip.WEBM", "webm", true},     {"out/take.mp4", "mp4", true},  {"movie", std::nullopt, false},
      {"movie.", "", false},           {".webm", std::nullopt, false}, {"dir.d/movie", std::nullopt, false},
      {"a/b/x.MkV", "mkv", true},      {"-x.webm", "webm", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(output_extension(c.path), c.extension) << c.path;
    auto checked = validate_output_path(c.path);
    EXPECT_EQ(checked.has_value(), c.accepted) << c.path;
    if (!c.accepted) {
      EXPECT_EQ(checked.error(), fmt::format("Invalid output path: '{}' has no extension (use .webm or .mp4)", c.path));
    }
  }
  // These are the values just outside the range at both ends and the largest the type can hold.
  // The limits 1 and 60 themselves are accepted below.
  for (std::uint32_t fps : {0u, 61u, 4294967295u})
    EXPECT_EQ(validate_fps(fps).error(), fmt::format("Invalid fps: {} is out of range (valid range: 1-60)", fps));
  for (std::uint32_t fps : {1u, 30u, 60u}) EXPECT_EQ(validate_fps(fps), fps);
}

TEST(RecordingStart, RefusalsLeaveTheRecorderAsItWas) {
  struct Case {
    const char* path;
    RecordingOptions options;
    const char* error;
  };
  // Comparisons with NaN are false, so a check that only asks whether the value is below 0 or
  // above 1 would let it through.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {"movie", {}, "Invalid output path: 'movie' has no extension (use .webm or .mp4)"},
      {"a.webm", {.fps = 0}, "Invalid fps: 0 is out of range (valid range: 1-60)"},
      {"a.webm", {.fps = 61}, "Invalid fps: 61 is out of range (valid range: 1-60)"},
      {"a.webm", {.fps = std::nullopt, .contact_sheet_threshold = 1.5}, "Invalid contact sheet threshold: 1.5 is out of range (valid range: 0-1)"},
      {"a.webm", {.fps = std::nullopt, .contact_sheet_threshold = 2.0}, "Invalid contact sheet threshold: 2 is out of range (valid range: 0-1)"},
      {"a.webm", {.fps = std::nullopt, .contact_sheet_threshold = nan}, "Invalid contact sheet threshold: NaN is out of range (valid range: 0-1)"},
      {"a.webm", {.fps = std::nullopt, .contact_sheet_threshold = INFINITY}, "Invalid contact sheet threshold: inf is out of range (valid range: 0-1)"},
  };
  // The armed pass expects the same message for whichever arguments are given, so the check for a
  // running recording must come before those of path, rate and threshold.
  for (bool armed : {false, true}) {
    for (const auto& c : cases) {
      RecordingState recorder;
      SharedCursor cursor;
      cursor.history.record(1, 2, 0);
      // These values are set by hand so that a start which changes the state before it has
      // finished checking shows up in the comparisons below.
      recorder.active = armed;
      recorder.output_path = "before.webm";
      recorder.frames = 5;
      auto started = recording_start(recorder, cursor, c.path, c.options);
      ASSERT_FALSE(started);
      EXPECT_EQ(started.error(), armed ? "Recording already active" : c.error) << c.path;
      EXPECT_EQ(recorder.active, armed);
      EXPECT_EQ(recorder.output_path, "before.webm");
      EXPECT_EQ(recorder.frames, 5u);
    }
  }
}

TEST(RecordingStart, StartAndStopData) {
  struct Case {
    const char* path;
    RecordingOptions options;
    Json start;
  };
  // Without a rate the data reports 30, and without a threshold 0.05. The sheet's path replaces
  // only the last extension, so out/a.b.webm gives out/a.b.contact-sheet.png. In the last case a
  // threshold alone does not turn the sheet on, and the path and threshold keys are then absent.
  const Case cases[] = {
      {"out/take.mp4", {.fps = std::nullopt, .contact_sheet = true},
       {{"contactSheet", true}, {"contactSheetPath", "out/take.contact-sheet.png"}, {"contactSheetThreshold", 0.05},
        {"cursor", false}, {"fps", 30}, {"path", "out/take.mp4"}, {"started", true}}},
      {"take.mp4", {.fps = 12, .contact_sheet_threshold = 0.02, .cursor = true, .contact_sheet = true},
       {{"contactSheet", true}, {"contactSheetPath", "take.contact-sheet.png"}, {"contactSheetThreshold", 0.02},
        {"cursor", true}, {"fps", 12}, {"path", "take.mp4"}, {"started", true}}},
      {"out/a.b.webm", {.fps = std::nullopt, .contact_sheet_threshold = 0, .contact_sheet = true},
       {{"contactSheet", true}, {"contactSheetPath", "out/a.b.contact-sheet.png"}, {"contactSheetThreshold", 0.0},
        {"cursor", false}, {"fps", 30}, {"path", "out/a.b.webm"}, {"started", true}}},
      {"x.webm", {.fps = std::nullopt, .contact_sheet_threshold = 1},
       {{"contactSheet", false}, {"cursor", false}, {"fps", 30}, {"path", "x.webm"}, {"started", true}}},
  };
  // One recorder serves all the cases, so each start must clear the previous counts. If the 90
  // frames of one case survived, the first stop of the next would not report that none were
  // captured.
  RecordingState recorder;
  SharedCursor cursor;
  for (const auto& c : cases) {
    // The history starts enabled and with a sample in it, so the checks below can tell that the
    // start emptied it and set the flag from the cursor option.
    cursor.history.enabled = true;
    cursor.history.record(1, 2, 0);
    auto started = recording_start(recorder, cursor, c.path, c.options);
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ(*started, c.start);
    EXPECT_TRUE(cursor.history.samples.empty());
    EXPECT_EQ(cursor.history.enabled, c.options.cursor);
    // A stop without frames is an error but still disarms the recorder, which is what lets the
    // second start below succeed.
    EXPECT_EQ(recording_stop(recorder).error(), "No frames captured");
    EXPECT_FALSE(recorder.active);

    ASSERT_TRUE(recording_start(recorder, cursor, c.path, c.options));
    // No capture runs in this test, so the counters are filled in by hand. The values differ from
    // one another, so a mix-up between fields would show.
    recorder.frames = 90, recorder.dropped_frames = 7, recorder.captured_frames = 40, recorder.contact_sheet_frames = 3;
    auto stopped = recording_stop(recorder);
    ASSERT_TRUE(stopped) << stopped.error();
    Json expected{{"capturedFrames", 40}, {"droppedFrames", 7}, {"fps", c.start["fps"]}, {"frames", 90},
                  {"path", c.path}};
    // The sheet's fields belong in the stop data only when a sheet was asked for, so the expected
    // object takes them from the start data.
    if (c.start.contains("contactSheetPath")) {
      expected["contactSheetFrames"] = 3;
      expected["contactSheetPath"] = c.start["contactSheetPath"];
      expected["contactSheetThreshold"] = c.start["contactSheetThreshold"];
    }
    EXPECT_EQ(*stopped, expected);
    // The recorder is no longer active after a successful stop, so another stop is refused, while
    // the output path stays readable.
    EXPECT_EQ(recording_stop(recorder).error(), "No recording in progress");
    EXPECT_EQ(recorder.output_path, c.path);
  }
}

TEST(RecordingStop, ASheetThatWasNotSavedIsTheWarningOfThatStopOnly) {
  RecordingState recorder;
  SharedCursor cursor;
  const RecordingOptions options{.fps = std::nullopt, .contact_sheet = true};
  ASSERT_TRUE(recording_start(recorder, cursor, "v.webm", options));
  recorder.frames = 3;
  // The video itself has frames, so the stop succeeds and carries this text as a warning. The
  // sheet's path is still reported.
  recorder.contact_sheet_error = "Failed to save contact sheet: symbolic link";
  auto stopped = recording_stop(recorder);
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_EQ((*stopped)["warning"], "Failed to save contact sheet: symbolic link");
  EXPECT_EQ((*stopped)["contactSheetPath"], "v.contact-sheet.png");

  // Starting again must clear the stored error, or the warning would reappear on a recording whose
  // sheet had no problem.
  ASSERT_TRUE(recording_start(recorder, cursor, "v.webm", options));
  recorder.frames = 3;
  stopped = recording_stop(recorder);
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_FALSE(stopped->contains("warning")) << *stopped;
}

TEST(RecordingCommand, OptionsAndTheirMessages) {
  struct Case {
    Json command;
    std::optional<std::string> error;
    RecordingOptions options{};
  };
  // A null rate counts as absent, but a null threshold is an error. Rates must be JSON integers,
  // so 30.0 is refused, and 4294967296 is one more than 32 bits can hold, so it gets the integer
  // message rather than the range one. A valid threshold turns the sheet on by itself. With both
  // options wrong, the threshold's message wins. Flags that are not booleans are ignored.
  const Case cases[] = {
      {Json::object(), std::nullopt, {}},
      {{{"fps", nullptr}}, std::nullopt, {}},
      {{{"fps", 60}}, std::nullopt, {.fps = 60}},
      {{{"fps", 0}}, "Invalid fps: 0 is out of range (valid range: 1-60)"},
      {{{"fps", 61}}, "Invalid fps: 61 is out of range (valid range: 1-60)"},
      {{{"fps", 30.0}}, "Invalid fps: 30.0 is not a positive integer"},
      {{{"fps", 30.5}}, "Invalid fps: 30.5 is not a positive integer"},
      {{{"fps", -1}}, "Invalid fps: -1 is not a positive integer"},
      {{{"fps", "30"}}, "Invalid fps: \"30\" is not a positive integer"},
      {{{"fps", 4294967296}}, "Invalid fps: 4294967296 is not a positive integer"},
      {{{"contactSheetThreshold", 0.02}}, std::nullopt, {.fps = std::nullopt, .contact_sheet_threshold = 0.02, .contact_sheet = true}},
      {{{"contactSheetThreshold", 1}}, std::nullopt, {.fps = std::nullopt, .contact_sheet_threshold = 1, .contact_sheet = true}},
      {{{"contactSheetThreshold", nullptr}, {"fps", 30}}, "Invalid contact sheet threshold: null is not a number"},
      {{{"contactSheetThreshold", "0.1"}}, "Invalid contact sheet threshold: \"0.1\" is not a number"},
      {{{"contactSheetThreshold", 2}, {"fps", "x"}}, "Invalid contact sheet threshold: 2 is out of range (valid range: 0-1)"},
      {{{"contactSheetThreshold", 1.5}}, "Invalid contact sheet threshold: 1.5 is out of range (valid range: 0-1)"},
      {{{"contactSheet", "yes"}, {"cursor", 1}}, std::nullopt, {}},
      {{{"contactSheet", true}, {"cursor", true}}, std::nullopt, {.fps = std::nullopt, .cursor = true, .contact_sheet = true}},
  };
  for (const auto& c : cases) {
    auto read = actions::recording_options_from_command(c.command);
    if (c.error) {
      ASSERT_FALSE(read) << c.command.dump();
      EXPECT_EQ(read.error(), *c.error);
      // A refused command has no options to compare, so the checks below must be skipped.
      continue;
    }
    ASSERT_TRUE(read) << c.command.dump() << ": " << read.error();
    EXPECT_EQ(read->fps, c.options.fps) << c.command.dump();
    EXPECT_EQ(read->cursor, c.options.cursor) << c.command.dump();
    EXPECT_EQ(read->contact_sheet, c.options.contact_sheet) << c.command.dump();
    EXPECT_EQ(read->contact_sheet_threshold, c.options.contact_sheet_threshold) << c.command.dump();
  }
}

TEST(RecordingAttachment, OwnedBySessionOrByTargetWhileUnknown) {
  struct Case {
    std::optional<CaptureSession> session;
    const char* target;
    const char* session_id;
    bool owned;
  };
  // Without a session nothing is owned. While the session id is unknown, the target decides and
  // any id matches. Once the id is known, it alone decides: target U with session S is owned, and
  // target T with another session is not.
  const Case cases[] = {
      {std::nullopt, "T", "S", false},
      {CaptureSession{"T", std::nullopt}, "T", "anything", true},
      {CaptureSession{"T", std::nullopt}, "U", "S", false},
      {CaptureSession{"T", "S"}, "T", "S", true},
      {CaptureSession{"T", "S"}, "T", "other", false},
      {CaptureSession{"T", "S"}, "U", "S", true},
  };
  for (const auto& c : cases) {
    CaptureSlot slot;
    slot.session = c.session;
    EXPECT_EQ(owns_attachment(slot, c.target, c.session_id), c.owned) << c.target << " " << c.session_id;
  }
}

TEST(RecordingFrames, DataIsCanonicalBase64Text) {
  struct Case {
    Json value;
    std::optional<std::string> bytes;
  };
  // Two bytes need one padding character, so "aGk" is refused. In "aGl=" the final letter stands
  // for 37, binary 100101, whose two unused low bits are not zero, so it is refused although it
  // would also decode to "hi". Empty text is valid and gives empty bytes, unlike missing or
  // non-text data, which gives no value.
  const Case cases[] = {
      {{{"data", "aGk="}}, "hi"},     {{{"data", ""}}, ""},          {{{"data", "aGk"}}, std::nullopt},
      {{{"data", "aGl="}}, std::nullopt}, {{{"data", 5}}, std::nullopt}, {Json::object(), std::nullopt},
      {Json::array(), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_frame_data(c.value), c.bytes) << c.value.dump();
}

}  // namespace
}  // namespace corvane::recording
