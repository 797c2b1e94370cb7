// Linux places: system browsers, the Puppeteer and Playwright cache layouts,
// browser data directories, a virtual display for headed browsers, and the
// NSS trust home.

#include "cli/src/native/cdp/chrome.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "cli/src/install/browsers_dir.hpp"
#include "cli/src/util/env.hpp"

namespace corvane::cdp {

namespace fs = std::filesystem;

namespace {

// Locates browsers and their data directories on Linux, and builds two helpers for a launch: an
// Xvfb display and an NSS database that trusts a CA bundle. The finders assemble candidate paths
// in order of preference and either test them directly or hand them to find_in_caches. Both
// helpers run external programs found through PATH and come back as shared handles, so the display
// server and the private directory last until the last holder lets go. No state is kept in memory
// between calls; display numbers are coordinated through the lock files in /tmp.
constexpr std::array<const char*, 5> kSystemBrowsers = {
    "google-chrome-stable", "google-chrome", "chromium", "chromium-browser", "brave-browser"};
constexpr std::array<const char*, 4> kSystemDirs = {"/usr/bin", "/usr/local/bin", "/opt/google/chrome", "/snap/bin"};

bool is_directory_entry(const std::string&) { return true; }
// The hyphen is part of the test: "chromium-1100" passes, while "chromium_headless_shell-1100" in
// the same cache does not.
bool is_playwright_chromium(const std::string& name) { return name.starts_with("chromium-"); }

}  // namespace

// Fixed directories are tried before PATH, so a browser in a listed directory wins over a
// different one that PATH would find first.
std::optional<fs::path> find_system_chrome() {
  std::error_code ec;
  // Names are the outer loop, so browser preference outranks directory: google-chrome in /snap/bin
  // is chosen over chromium in /usr/bin. Passing `ec` keeps an unreadable path from throwing; it
  // simply counts as absent.
  for (const char* name : kSystemBrowsers)
    for (const char* dir : kSystemDirs)
      if (auto candidate = fs::path(dir) / name; fs::exists(candidate, ec)) return candidate;
  // Google's own package keeps its binary beside its wrapper.
  if (fs::exists("/opt/google/chrome/chrome", ec)) return fs::path("/opt/google/chrome/chrome");
  for (const char* name : kSystemBrowsers)
    if (auto found = util::find_in_path(name)) return fs::path(*found);
  return std::nullopt;
}

// The order of `caches` matters because find_in_caches stops at the first directory holding a
// match: the environment variable overrides the home cache, which still serves as fallback when
// the override holds nothing.
std::optional<fs::path> find_puppeteer_chrome() {
  std::vector<fs::path> caches;
  if (auto dir = env::get("PUPPETEER_CACHE_DIR")) caches.push_back(fs::path(*dir) / "chrome");
  if (auto home = install::home_dir()) caches.push_back(*home / ".cache/puppeteer/chrome");
  return find_in_caches(caches, is_directory_entry, {"chrome-linux64/chrome"});
}

std::optional<fs::path> find_playwright_chromium() {
  std::vector<fs::path> caches;
  // Unlike the Puppeteer variable, this one names the directory that directly holds the
  // "chromium-..." entries, so no subdirectory is appended.
  if (auto dir = env::get("PLAYWRIGHT_BROWSERS_PATH")) caches.push_back(fs::path(*dir));
  if (auto home = install::home_dir()) caches.push_back(*home / ".cache/ms-playwright");
  return find_in_caches(caches, is_playwright_chromium, {"chrome-linux64/chrome", "chrome-linux/chrome"});
}

std::vector<fs::path> get_chrome_user_data_dirs() {
  auto home = install::home_dir();
  // Without a home directory the list is empty, which callers must accept as a normal result.
  if (!home) return {};
  return {*home / ".config/google-chrome", *home / ".config/chromium", *home / ".config/BraveSoftware/Brave-Browser"};
}

// --- virtual display ---

namespace {

constexpr int kFirstDisplay = 99;
constexpr int kLastDisplay = 199;
constexpr auto kDisplayStartLimit = std::chrono::seconds(10);

// A display number is taken while its lock file names a live process.
bool display_in_use(int n) {
  std::ifstream lock(fmt::format("/tmp/.X{}-lock", n));
  if (!lock) return false;
  // A lock file that exists but holds no positive number counts as taken, so the caller moves on
  // to another display number.
  long pid = 0;
  if (!(lock >> pid) || pid <= 0) return true;
  // Signal 0 delivers nothing and only tests that the process exists. EPERM also means it exists,
  // but belongs to another user. A lock left by a dead process fails both tests, and its number is
  // free again.
  return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

// Runs a helper program to its end within `limit`; its standard error is the
// failure text.
Result<void> run_helper(std::vector<std::string> argv, std::chrono::milliseconds limit) {
  util::SpawnOptions options;
  options.argv = std::move(argv);
  options.stdin_mode = util::Stdio::null;
  options.stdout_mode = util::Stdio::null;
  options.stderr_mode = util::Stdio::pipe;
  auto child = util::spawn(options);
  if (!child) return fail(child.error().message());
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Standard error is drained before the wait; a helper that filled the pipe with nobody reading
  // would block and never exit. Both steps share one deadline: with a 30 s limit, a read that ends
  // after 12 s leaves 18 s for the wait, and one that uses it all leaves zero, never a negative
  // time.
  auto err = util::read_all(child->stderr_pipe().get(), deadline);
  auto status = child->wait_for(std::chrono::duration_cast<std::chrono::milliseconds>(
      std::max(deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero())));
  if (!status) return fail(status.error());
  if (!*status) return fail(fmt::format("{} did not finish in time", options.argv[0]));
  if (!(*status)->success()) {
    // A failed read only costs the detail: the message then carries the exit status without the
    // trailing ": text".
    std::string text = err ? err->data : std::string();
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return fail(fmt::format("{} failed ({}){}{}", options.argv[0], (*status)->describe(), text.empty() ? "" : ": ", text));
  }
  return {};
}

}  // namespace

Result<std::shared_ptr<VirtualDisplay>> start_virtual_display() {
  auto xvfb = util::find_in_path("Xvfb");
  if (!xvfb)
    return fail("Headed mode needs a display: DISPLAY is not set and Xvfb was not found (install xvfb, or set CORVANE_NO_XVFB=1)");
  std::string last_error = "no free display number";
  // The lock check is only a filter, since another server can take the number between the check
  // and the spawn. Xvfb itself decides, and losing that race moves the loop on, through at most
  // 101 numbers (99 to 199).
  for (int n = kFirstDisplay; n <= kLastDisplay; ++n) {
    if (display_in_use(n)) continue;
    util::SpawnOptions options;
    // -displayfd: the server writes the display number to stdout once it accepts clients.
    options.argv = {*xvfb, fmt::format(":{}", n), "-screen", "0", "1280x720x24", "-nolisten", "tcp", "-displayfd", "1"};
    options.stdin_mode = util::Stdio::null;
    options.stdout_mode = util::Stdio::pipe;
    options.stderr_mode = util::Stdio::null;
    auto server = util::spawn(options);
    if (!server) return fail(fmt::format("Failed to start a virtual display: {}", server.error().message()));
    PipeLineReader ready(server->stdout_pipe().get());
    auto line = ready.next(std::chrono::steady_clock::now() + kDisplayStartLimit);
    // Any complete line means ready. Its text is not used, because the number was already fixed on
    // the command line.
    if (line && line->status == PipeLineReader::Status::line) {
      auto display = std::make_shared<VirtualDisplay>();
      display->name = fmt::format(":{}", n);
      display->server = std::move(*server);
      return display;
    }
    // A server that is running but silent ends the search at once; trying further numbers could
    // cost another 10 s each.
    if (line && line->status == PipeLineReader::Status::timeout)
      return fail(fmt::format("Failed to start a virtual display: Xvfb :{} was not ready within {}s", n,
                              kDisplayStartLimit.count()));
    // The server ended: another one took the number first; try the next.
    auto status = server->wait_for(std::chrono::seconds(1));
    last_error = fmt::format("Xvfb :{} exited ({})", n, status && *status ? (*status)->describe() : "unknown status");
  }
  return fail(fmt::format("Failed to start a virtual display: {}", last_error));
}

VirtualDisplay::~VirtualDisplay() {
  if (!server) return;
  // SIGTERM lets the server remove its lock file and socket; the drop kills it otherwise.
  server->kill(SIGTERM);
  (void)server->wait_for(std::chrono::seconds(2));
}

// --- NSS trust home ---

namespace {

constexpr auto kCertutilLimit = std::chrono::seconds(30);

// Creates a new file and refuses an existing one. On a write error the partial file stays behind,
// so the caller must own the directory and clean it up.
Result<void> write_private_file(const fs::path& path, std::string_view data) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(fmt::format("cannot create {}: {}", path.string(), std::strerror(errno)));
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first because close may overwrite errno before the message is built.
      int err = errno;
      ::close(fd);
      return fail(fmt::format("cannot write {}: {}", path.string(), std::strerror(err)));
    }
    done += size_t(n);
  }
  ::close(fd);
  return {};
}

}  // namespace

Result<NssHome> prepare_nss_home(const CaBundle& bundle) {
  auto certutil = util::find_in_path("certutil");
  if (!certutil) return fail("Failed to prepare the CA trust store: certutil was not found (install libnss3-tools)");
  auto dir = make_private_temp_dir("corvane-nss-");
  if (!dir) return fail(fmt::format("Failed to prepare the CA trust store: {}", dir.error()));
  // From here on the handle owns the directory and removes it on failure too.
  auto home = std::make_shared<PreparedNssHomeInner>();
  home->path = *dir;

  const fs::path db = *dir / ".pki" / "nssdb";
  // Parent before child: mkdir creates one level only.
  for (const auto& d : {*dir / ".pki", db})
    if (::mkdir(d.c_str(), 0700) != 0)
      return fail(fmt::format("Failed to prepare the CA trust store: cannot create {}: {}", d.string(), std::strerror(errno)));
  // The "sql:" prefix makes certutil use the SQLite database format in that directory.
  const std::string db_arg = "sql:" + db.string();
  if (auto made = run_helper({*certutil, "-N", "-d", db_arg, "--empty-password"}, kCertutilLimit); !made)
    return fail(fmt::format("Failed to prepare the CA trust store: {}", made.error()));
  // The index keeps file names and nicknames distinct. Each certutil run has its own 30 s limit,
  // so a bundle of 3 certificates means 4 runs and up to 120 s in the worst case. One rejected
  // certificate fails the whole preparation.
  for (size_t i = 0; i < bundle.certificates.size(); ++i) {
    const fs::path file = *dir / fmt::format("ca-{}.der", i);
    if (auto written = write_private_file(file, bundle.certificates[i]); !written)
      return fail(fmt::format("Failed to prepare the CA trust store: {}", written.error()));
    // "C,," trusts the certificate as a CA for TLS servers only; the email and code-signing fields
    // stay empty.
    auto added = run_helper({*certutil, "-A", "-d", db_arg, "-n", fmt::format("corvane-ca-{}", i), "-t", "C,,", "-i",
                             file.string()},
                            kCertutilLimit);
    std::error_code ec;
    fs::remove(file, ec);
    if (!added) return fail(fmt::format("Failed to prepare the CA trust store: {}", added.error()));
  }
  return NssHome(std::move(home));
}

}  // namespace corvane::cdp
