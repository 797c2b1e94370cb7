#pragma once
// Which protocol targets the manager tracks as pages.

namespace corvane::cdp { struct TargetInfo; }

namespace corvane::browser {

// Type "page" or "webview", and not an internal, extension or developer-tool page.
bool should_track_target(const cdp::TargetInfo& info);

}  // namespace corvane::browser
