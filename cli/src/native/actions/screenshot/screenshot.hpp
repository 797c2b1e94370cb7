#pragma once
// The "screenshot" command (viewport, full page, element or selected frame,
// optionally annotated, optionally written only when the picture changed)
// and the "diff_screenshot" command (the page now against a baseline file,
// pixel by pixel).

#include <string>

#include <boost/asio/awaitable.hpp>

#include "cli/src/native/actions/state.hpp"
#include "cli/src/native/screenshot/capture.hpp"
#include "cli/src/util/json.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::actions {

// Data: {path} or, with `ifChanged`, the observation's keys; `annotations`
// when there are some; on the DevTools browser also `origin` (null when the
// document's address could not be read), `targetId` and `frameId`.
boost::asio::awaitable<Result<Json>> handle_screenshot(DaemonState& state, const Json& command);

// Compares the capture with the entry under (session key, option key) and,
// when it counts as changed, writes the file and keeps its pixels. Data:
// {changed, revision, pixelChangeRatio, threshold} and `path` when changed.
// Fails with "Base64 decode error: {}", "Failed to decode screenshot pixels:
// {}" or the file's failure.
Result<Json> observe_screenshot(DaemonState& state, std::string session_key, std::string option_key,
                                const std::string& base64, double threshold,
                                const screenshot::ScreenshotOptions& options);

// Data: {match, mismatchPercentage, totalPixels, differentPixels, diffPath
// (the `output` written, else null), dimensionMismatch}.
boost::asio::awaitable<Result<Json>> handle_diff_screenshot(DaemonState& state, const Json& command);

}  // namespace corvane::actions
