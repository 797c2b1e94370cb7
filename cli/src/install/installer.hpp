#pragma once
// The browser installer: the current stable Chrome for Testing build, taken
// from the public index of last known good versions and unpacked into the
// browsers directory as "chrome-<version>".
//
// An install is unpacked into a temporary sibling directory and renamed into
// place once complete, so a build directory never holds half an install.

#include <filesystem>
#include <iosfwd>
#include <string>
#include <string_view>

#include "cli/src/util/http.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::install {

// The index's key of the platform this build installs for (platform layer).
std::string_view platform_key();

struct InstallSettings {
  std::string index_url;             // the version index
  bool allow_loopback_http = false;  // plain http to 127.0.0.1/::1/localhost (tests only)
  std::filesystem::path browsers_dir;
};

// The public index and get_browsers_dir(). `CORVANE_INSTALL_INDEX_URL`, a
// setting for tests, replaces the index and also allows loopback http.
InstallSettings install_settings();

struct DownloadTarget {
  std::string version;
  std::string url;  // the archive
};

// A request as the installer sends it: its User-Agent, 120 s per request,
// 30 s to connect, redirects followed only while they stay on https.
http::Request installer_request(std::string url, const InstallSettings& settings);

// The stable version and its archive for this platform. The archive must be an
// https address on the index's host or the official download host.
Result<DownloadTarget> fetch_download_url(const InstallSettings& settings);
// The same from the index's text.
Result<DownloadTarget> read_download_target(std::string_view index, const InstallSettings& settings);

// The whole archive, in up to 3 attempts; progress and retry notices go to `err`.
Result<std::string> download_bytes(const std::string& url, const InstallSettings& settings,
                                   std::ostream& err);

// Unpacks the archive into `dir` (which must exist), dropping a top directory
// named "chrome-...". Entries that would leave `dir` are skipped, file modes
// are kept only within 0755, and a symlink is made only when it points inside.
Result<void> extract_zip(std::string_view archive, const std::filesystem::path& dir);

// The whole install with its console output, except the final failure line.
// Returns the build directory.
Result<std::filesystem::path> install_chrome(const InstallSettings& settings, std::ostream& out,
                                             std::ostream& err);

// install_chrome() with the standard streams; on failure prints the error line
// and returns false (the caller ends the process with exit status 1).
bool run_install();

}  // namespace corvane::install
