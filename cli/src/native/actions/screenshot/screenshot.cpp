/*
 * Answers the screenshot command and the comparison of a capture with a baseline image. A
 * screenshot command is turned into options, checked against the selected frame, and captured
 * through the browser or, failing that, the WebDriver backend. The picture is then saved directly
 * or passed through the observation table, which may decide that no file is needed. The comparison
 * works on a browser capture held in memory and writes a file only for the diff image. Failures
 * come back as results, and most end the command at once.
 */
#include "cli/src/native/actions/screenshot/screenshot.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <fmt/format.h>

#include "cli/src/connection/output_dir.hpp"
#include "cli/src/native/actions/interaction/command_values.hpp"
#include "cli/src/native/actions/page/document_address.hpp"
#include "cli/src/native/actions/screenshot/observation.hpp"
#include "cli/src/native/diff/screenshot_diff.hpp"
#include "cli/src/native/screenshot/save.hpp"
#include "cli/src/native/snapshot/capture/capture.hpp"
#include "cli/src/util/base64.hpp"
#include "cli/src/util/file_read.hpp"

namespace corvane::actions {
namespace {

using boost::asio::awaitable;
using screenshot::ScreenshotOptions;

constexpr std::size_t kMaxBaselineBytes = std::size_t(256) << 20;

// `format` when present (a string, else "png"); only without it `type`.
std::string format_of(const Json& command) {
  if (command.is_object() && command.contains("format")) return text_key(command, "format").value_or("png");
  return text_key(command, "type").value_or("png");
}

ScreenshotOptions screenshot_options(const DaemonState& state, const Json& command, bool annotate) {
  ScreenshotOptions options;
  options.format = format_of(command);
  options.quality = low_bits_key(command, "quality");
  options.full_page = bool_key(command, "fullPage").value_or(false);
  options.selector = text_key(command, "selector");
  options.path = text_key(command, "path");
  options.screenshot_dir = text_key(command, "screenshotDir");
  // The frame comes from the session's selection, not from the command.
  options.frame_id = state.selected_frame;
  options.annotate = annotate;
  return options;
}

// The annotations number the references of a fresh interactive snapshot.
awaitable<Result<void>> refresh_references(DaemonState& state, const std::string& session_id) {
  snapshot::SnapshotOptions options;
  options.interactive = true;
  state.ref_map.begin_snapshot();
  auto taking = snapshot::take_snapshot(state.browser->client, session_id, options, state.ref_map, std::nullopt,
                                        state.iframe_sessions);
  // The snapshot text is used only to detect failure. What matters is `state.ref_map`, which the
  // capture receives afterwards.
  auto text = co_await std::move(taking);
  if (!text) co_return fail(std::move(text.error()));
  co_return Result<void>{};
}

}  // namespace

Result<Json> observe_screenshot(DaemonState& state, std::string session_key, std::string option_key,
                                const std::string& base64, double threshold, const ScreenshotOptions& options) {
  auto bytes = util::decode_base64(base64);
  if (!bytes) return fail(fmt::format("Base64 decode error: {}", bytes.error()));
  auto picture = image::decode(*bytes);
  if (!picture) return fail(fmt::format("Failed to decode screenshot pixels: {}", picture.error()));
  // The hash covers decoded pixels, so two encodings that decode to the same picture count as
  // equal.
  const std::uint64_t hash = pixel_hash(*picture);

  auto& table = state.screenshot_observations;
  const ScreenshotObservations::Key key{std::move(session_key), std::move(option_key)};
  table.make_room_for(key);
  // With no entry under the key the result is changed, revision 1 and ratio 1.0, whatever the
  // threshold. If the next capture is identical, it gives unchanged, revision 2 and ratio 0.0.
  const ObservedChange change = table.compare(key, *picture, hash, threshold);
  Json answer{{"changed", change.changed},
              {"revision", change.revision},
              {"pixelChangeRatio", change.ratio},
              {"threshold", threshold}};
  // An unchanged capture writes no file, and its answer has no "path".
  if (!change.changed) {
    table.mark_unchanged(key, change.revision);
    return answer;
  }
  // Saving comes before storing: if the save fails, the key's entry keeps its old pixels and
  // revision, so the same picture is not taken for unchanged on the next try.
  auto path = screenshot::save_screenshot(base64, options);
  if (!path) return fail(std::move(path.error()));
  table.store(key, std::move(*picture), hash, change.revision);
  answer["path"] = std::move(*path);
  return answer;
}

awaitable<Result<Json>> handle_screenshot(DaemonState& state, const Json& command) {
  const bool annotate = bool_key(command, "annotate").value_or(false);
  const bool if_changed = bool_key(command, "ifChanged").value_or(false);
  const double threshold = number_key(command, "threshold").value_or(0.0);
  ScreenshotOptions options = screenshot_options(state, command, annotate);
  // Format, quality and path are not part of this key, so captures that differ only in those share
  // one observation.
  std::string option_key = screenshot_option_key(options.selector, options.full_page, annotate, state.selected_frame);
  // These combinations are refused before the browser is asked for anything.
  if (state.selected_frame) {
    if (options.full_page)
      co_return fail("Frame screenshots capture the rendered frame rectangle. fullPage is a page capture option");
    if (annotate) co_return fail("Annotated frame screenshots require selector-scoped page capture");
  }

  std::string session_key;
  screenshot::ScreenshotResult shot;
  Json origin;
  if (state.browser) {
    auto session = state.browser->active_session_id();
    if (!session) co_return fail(std::move(session.error()));
    session_key = *session;
    if (annotate) {
      // This has to finish before the capture starts, because the capture reads the references
      // that the snapshot fills in.
      auto refreshing = refresh_references(state, *session);
      if (auto refreshed = co_await std::move(refreshing); !refreshed) co_return fail(std::move(refreshed.error()));
    }
    // The address is read while the picture is taken: the read changes
    // nothing in the page, and the browser makes the picture on its own side.
    using namespace boost::asio::experimental::awaitable_operators;
    auto capturing = screenshot::take_screenshot(state.browser->client, *session, state.ref_map, options,
                                                 state.iframe_sessions);
    auto addressing = document_address(state, state.selected_frame);
    // Both operations run to their end, and the tuple keeps their order: picture first, address
    // second. A failed result is an ordinary value here, so it does not cancel the other
    // operation.
    auto both = co_await (std::move(capturing) && std::move(addressing));
    auto& taken = std::get<0>(both);
    if (!taken) co_return fail(std::move(taken.error()));
    shot = std::move(*taken);
    // Null when the captured document's address cannot be read.
    auto& address = std::get<1>(both);
    origin = address ? Json(std::move(*address)) : Json(nullptr);
  } else if (state.webdriver_backend) {
    if (annotate) co_return fail("Annotated screenshots are not yet implemented on the WebDriver backend");
    // WebDriver captures share this one session key, so only the option key tells their
    // observations apart.
    session_key = "webdriver-active";
    auto capturing = state.webdriver_backend->screenshot();
    auto taken = co_await std::move(capturing);
    if (!taken) co_return fail(std::move(taken.error()));
    shot.base64 = std::move(*taken);
  } else {
    co_return fail("Browser not launched");
  }

  Json data;
  if (if_changed) {
    auto observed = observe_screenshot(state, std::move(session_key), std::move(option_key), shot.base64, threshold,
                                       options);
    if (!observed) co_return fail(std::move(observed.error()));
    data = std::move(*observed);
  } else {
    auto path = screenshot::save_screenshot(shot.base64, options);
    if (!path) co_return fail(std::move(path.error()));
    data = Json{{"path", std::move(*path)}};
  }
  // The answer has this key only when there are annotations; an empty list is left out.
  if (!shot.annotations.empty()) data["annotations"] = screenshot::annotations_json(shot.annotations);
  // WebDriver answers end here, since the fields below describe the browser's document, target and
  // frame.
  if (!state.browser) co_return data;

  data["origin"] = std::move(origin);
  auto target = state.browser->active_target_id();
  // A target that cannot be told becomes null instead of failing the command, as the capture has
  // already succeeded.
  data["targetId"] = target ? Json(*target) : Json(nullptr);
  data["frameId"] = state.selected_frame ? Json(*state.selected_frame) : Json(nullptr);
  co_return data;
}

awaitable<Result<Json>> handle_diff_screenshot(DaemonState& state, const Json& command) {
  if (!state.browser) co_return fail("Browser not launched");
  auto session = state.browser->active_session_id();
  if (!session) co_return fail(std::move(session.error()));
  const auto baseline = text_key(command, "baseline");
  if (!baseline) co_return fail("Missing 'baseline' parameter");
  // The default differs from the 0.0 of the screenshot command, and the value goes to
  // `diff_screenshot` rather than to the observation table.
  const double threshold = number_key(command, "threshold").value_or(0.1);
  ScreenshotOptions options;
  options.selector = text_key(command, "selector");
  options.full_page = bool_key(command, "fullPage").value_or(false);
  options.frame_id = state.selected_frame;

  auto capturing = screenshot::take_screenshot(state.browser->client, *session, state.ref_map, options,
                                               state.iframe_sessions);
  auto shot = co_await std::move(capturing);
  if (!shot) co_return fail(std::move(shot.error()));
  auto current = util::decode_base64(shot->base64);
  if (!current) co_return fail(fmt::format("Failed to decode screenshot: {}", current.error()));
  // The baseline is read only after the capture has succeeded and been decoded, so a bad path is
  // reported late. It may be a link, and `kMaxBaselineBytes` (256 MiB) is the limit handed to the
  // read.
  auto read = util::read_regular_file(*baseline, kMaxBaselineBytes, util::Links::follow);
  if (!read) co_return fail(fmt::format("Failed to read baseline: {}", read.error().reason));
  auto compared = diff::diff_screenshot(read->text, *current, threshold);
  if (!compared) co_return fail(std::move(compared.error()));

  Json diff_path(nullptr);
  // A file is written only if the command names an output and the comparison produced an image;
  // otherwise "diffPath" stays null. A failed write fails the whole command, and the comparison
  // figures are not returned.
  if (const auto output = text_key(command, "output"); output && compared->diff_png) {
    if (auto wrote = connection::write_file(*output, *compared->diff_png); !wrote)
      co_return fail(fmt::format("Failed to write diff image: {}", wrote.error()));
    diff_path = *output;
  }
  co_return Json{{"match", compared->matched},
                 {"mismatchPercentage", compared->mismatch_percentage},
                 {"totalPixels", compared->total_pixels},
                 {"differentPixels", compared->different_pixels},
                 {"diffPath", std::move(diff_path)},
                 {"dimensionMismatch", compared->dimension_mismatch ? *compared->dimension_mismatch : Json(nullptr)}};
}

}  // namespace corvane::actions
