#pragma once
// Local Chromium-family browsers: finding the executable, building the command
// line, copying a named profile, starting the browser in a process group of
// its own and owning it until it is dropped.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "cli/src/ca_bundle/ca_bundle.hpp"
#include "cli/src/native/cdp/launch_options.hpp"
#include "cli/src/util/process.hpp"
#include "cli/src/util/reaper.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::cdp {

// --- executable discovery ---

// The engine's own builds, then the system browsers, then the Puppeteer and
// Playwright caches. Only tests that files exist.
std::optional<std::filesystem::path> find_chrome();
std::optional<std::filesystem::path> find_system_chrome();
std::optional<std::filesystem::path> find_puppeteer_chrome();
std::optional<std::filesystem::path> find_playwright_chromium();
std::string chrome_not_found_message();

// The greatest path (byte-wise) of the entries of the first cache directory
// that holds any; `keep` filters entry names, `layouts` are the executables
// tried inside an entry, in order.
std::optional<std::filesystem::path> find_in_caches(const std::vector<std::filesystem::path>& caches,
                                                    bool (*keep)(const std::string& name),
                                                    const std::vector<const char*>& layouts);

// --- command line and profiles ---

struct ChromeArgs {
  std::vector<std::string> args;  // without the executable
  std::string user_data_dir;
  std::optional<std::filesystem::path> temp_user_data_dir;  // created by this call
};

struct ChromeProfile {
  std::string directory;  // "Default", "Profile 1" ...
  std::string name;       // what the user sees
};

Result<ChromeArgs> build_chrome_args(const LaunchOptions& options);
// Running in a container, as root or in CI: the sandbox cannot work.
bool needs_no_sandbox();
// A copy of the options that points at a private copy of the named profile.
Result<LaunchOptions> resolve_chrome_profile(const LaunchOptions& options);
std::vector<std::filesystem::path> get_chrome_user_data_dirs();
std::optional<std::filesystem::path> find_chrome_user_data_dir();
std::vector<ChromeProfile> list_chrome_profiles(const std::filesystem::path& data_dir);
std::string format_profile_list(const std::vector<ChromeProfile>& profiles);
// Copies a profile: caches skipped, directories 0700, files no wider than 0600.
Result<void> copy_dir_recursive(const std::filesystem::path& from, const std::filesystem::path& to);
// A new private (0700) directory "<prefix><uuid>" in the system temp directory.
Result<std::filesystem::path> make_private_temp_dir(std::string_view prefix);

// --- process launch and lifetime ---

// A CA trust home for the browser; its directory goes with the last handle.
struct PreparedNssHomeInner {
  std::filesystem::path path;  // the private home; its .pki/nssdb trusts the bundle
  ~PreparedNssHomeInner();
};
Result<NssHome> prepare_nss_home(const CaBundle& bundle);

// A virtual X display (Xvfb) for a headed browser on a machine without one;
// the server ends with the last handle.
struct VirtualDisplay {
  std::string name;  // ":99"
  std::optional<util::ChildProcess> server;
  ~VirtualDisplay();
};
Result<std::shared_ptr<VirtualDisplay>> start_virtual_display();

// Lines of a pipe, read with a deadline. A line ends at "\n" (a "\r" before
// it is dropped); the last line needs no terminator.
class PipeLineReader {
 public:
  explicit PipeLineReader(int fd) : fd_(fd) {}
  enum class Status { line, end, timeout };
  struct Read {
    Status status = Status::end;
    std::string line;
  };
  // Fails on a read error or a line that is not valid UTF-8.
  Result<Read> next(std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

 private:
  int fd_;
  std::string pending_;
  bool eof_ = false;
};

struct DevToolsActivePort {
  std::uint16_t port = 0;
  std::string path;
};
std::optional<DevToolsActivePort> read_devtools_active_port(const std::filesystem::path& user_data_dir);
std::string chrome_launch_error(std::string_view message, const std::vector<std::string>& lines);

// What ends a launched browser should its owner die without ending it: the
// guard process, and the private TMPDIR the browser was given (removed with
// the browser; Chromium leaves its own folders there).
struct ChromeGuard {
  util::Reaper reaper;
  std::filesystem::path tmpdir;
};

class ChromeProcess {
 public:
  ChromeProcess(util::ChildProcess child, std::string ws_url, std::optional<std::filesystem::path> temp_dir,
                NssHome nss_home, std::shared_ptr<VirtualDisplay> display, std::optional<ChromeGuard> guard = {});
  ChromeProcess(ChromeProcess&&) noexcept;
  ChromeProcess& operator=(ChromeProcess&&) noexcept;
  ~ChromeProcess();

  const std::string& ws_url() const { return ws_url_; }
  int pid() const;
  std::optional<int> process_group_id() const { return process_group_id_; }
  const std::optional<std::filesystem::path>& temp_user_data_dir() const { return temp_user_data_dir_; }
  // The private TMPDIR of the browser and the pid of its guard, when it has them.
  std::optional<std::filesystem::path> tmpdir() const;
  int guard_pid() const { return guard_ ? guard_->reaper.pid() : -1; }

  // Waits for the browser to end; kills it with its group after `limit`.
  void wait_or_kill(std::chrono::milliseconds limit);
  // Kills the browser and its process group and reaps it.
  void kill();

 private:
  void release();

  std::optional<util::ChildProcess> child_;
  std::string ws_url_;
  std::optional<std::filesystem::path> temp_user_data_dir_;
  std::optional<int> process_group_id_;
  NssHome nss_home_;
  std::shared_ptr<VirtualDisplay> display_;  // kept for the browser's lifetime
  std::optional<ChromeGuard> guard_;
};

// Time limits of a launch; tests shorten them.
struct LaunchLimits {
  std::chrono::milliseconds attempt_deadline{30000};  // from the spawn
  std::chrono::milliseconds retry_pause{500};
};

// Blocking: picks the executable, resolves a profile name, and makes up to
// three attempts to start the browser and learn its DevTools address. A port
// given by "--remote-debugging-port=" in the arguments is read from the
// browser's standard error; a browser that cannot listen on it fails at once.
// A stop request ends the launch within about 100 ms, killing what it started.
Result<ChromeProcess> launch_chrome(const LaunchOptions& options, const LaunchLimits& limits = {},
                                    std::stop_token stop = {});

}  // namespace corvane::cdp
