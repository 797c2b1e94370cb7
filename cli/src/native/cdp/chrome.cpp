#include "cli/src/native/cdp/chrome.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <unicode/unistr.h>

#include "cli/src/install/browsers_dir.hpp"
#include "cli/src/util/crypto.hpp"
#include "cli/src/util/env.hpp"
#include "cli/src/util/text.hpp"

namespace corvane::cdp {

namespace fs = std::filesystem;

// --- executable discovery ---

std::string chrome_not_found_message() {
  return fmt::format(
      "Chrome not found. Checked:\n  - corvane cache: {}\n  - System Chrome installations\n"
      "  - Puppeteer browser cache\n  - Playwright browser cache\n"
      "Run `corvane install` to download Chrome, or use --executable-path.",
      install::get_browsers_dir().string());
}

std::optional<fs::path> find_in_caches(const std::vector<fs::path>& caches,
                                       bool (*keep)(const std::string& name),
                                       const std::vector<const char*>& layouts) {
  for (const auto& cache : caches) {
    std::error_code ec;
    if (!fs::is_directory(cache, ec)) continue;
    fs::directory_iterator it(cache, ec);
    if (ec) continue;
    std::optional<fs::path> best;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      if (!keep(it->path().filename().string())) continue;
      for (const char* layout : layouts) {
        auto candidate = it->path() / layout;
        if (fs::exists(candidate, ec)) {
          if (!best || *best < candidate) best = candidate;
          break;
        }
      }
    }
    if (best) return best;
  }
  return std::nullopt;
}

std::optional<fs::path> find_chrome() {
  if (auto installed = install::find_installed_chrome()) return installed;
  std::error_code ec;
  auto browsers = install::get_browsers_dir();
  if (fs::exists(browsers, ec))
    fmt::print(stderr,
               "Warning: Chrome cache directory exists ({}) but no Chrome binary found inside. "
               "Falling back to system Chrome. Run `corvane install` to re-download.\n",
               browsers.string());
  if (auto system = find_system_chrome()) return system;
  if (auto puppeteer = find_puppeteer_chrome()) return puppeteer;
  return find_playwright_chromium();
}

// --- command line ---

namespace {

bool starts_with(const std::string& s, std::string_view prefix) { return s.starts_with(prefix); }

using util::join;
using util::trim;

std::optional<std::string> read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return text.str();
}

std::string user_data_dir_for(const std::string& profile) {
  if (profile.starts_with("~")) {
    if (auto home = install::home_dir()) {
      std::string_view rest = std::string_view(profile).substr(1);
      if (rest.starts_with("/")) rest.remove_prefix(1);
      return (*home / rest).string();
    }
  }
  return profile;
}

}  // namespace

Result<fs::path> make_private_temp_dir(std::string_view prefix) {
  std::error_code ec;
  auto base = fs::temp_directory_path(ec);
  if (ec) return fail(ec.message());
  auto dir = base / fmt::format("{}{}", prefix, util::uuid_v4());
  // Never an existing directory: the name is new and mkdir refuses one that is there.
  if (::mkdir(dir.c_str(), 0700) != 0) return fail(std::strerror(errno));
  return dir;
}

bool needs_no_sandbox() {
  if (env::get("CI")) return true;
  if (::geteuid() == 0) return true;
  std::error_code ec;
  if (fs::exists("/.dockerenv", ec) || fs::exists("/run/.containerenv", ec)) return true;
  if (auto cgroup = read_text("/proc/1/cgroup"))
    return cgroup->find("docker") != std::string::npos || cgroup->find("kubepods") != std::string::npos ||
           cgroup->find("lxc") != std::string::npos;
  return false;
}

Result<ChromeArgs> build_chrome_args(const LaunchOptions& options) {
  // CDPScreenshotNewSurface: the browser captures a picture on a surface of
  // its own, a quarter faster, with the same pixels.
  std::vector<std::string> features = {"NetworkService", "NetworkServiceInProcess", "CDPScreenshotNewSurface"};
  if (options.webmcp) {
    features.emplace_back("WebMCPTesting");
    features.emplace_back("DevToolsWebMCPSupport");
  }
  for (const auto& arg : options.args) {
    if (!starts_with(arg, "--enable-features=")) continue;
    std::string_view list = std::string_view(arg).substr(std::string_view("--enable-features=").size());
    for (auto& feature : env::split_list(list))
      if (std::find(features.begin(), features.end(), feature) == features.end())
        features.push_back(std::move(feature));
  }

  ChromeArgs out;
  auto& args = out.args;
  args = {"--remote-debugging-port=0",
          "--no-first-run",
          "--no-default-browser-check",
          "--disable-background-networking",
          "--disable-backgrounding-occluded-windows",
          "--disable-back-forward-cache",
          "--disable-component-update",
          "--disable-default-apps",
          "--disable-hang-monitor",
          "--disable-popup-blocking",
          "--disable-prompt-on-repost",
          "--disable-sync",
          "--disable-features=Translate",
          "--enable-features=" + join(features, ","),
          "--metrics-recording-only"};
  if (options.webgpu) args.emplace_back("--enable-unsafe-webgpu");
  if (!options.use_real_keychain) {
    args.emplace_back("--password-store=basic");
    args.emplace_back("--use-mock-keychain");
  }
  const bool headless = runs_headless(options);
  if (headless) {
    args.emplace_back("--headless=new");
    if (options.hide_scrollbars) args.emplace_back("--hide-scrollbars");
    args.emplace_back("--enable-unsafe-swiftshader");
  }
  if (options.proxy) args.push_back("--proxy-server=" + *options.proxy);
  if (options.proxy_bypass) args.push_back("--proxy-bypass-list=" + *options.proxy_bypass);

  if (options.profile) {
    out.user_data_dir = user_data_dir_for(*options.profile);
  } else {
    auto dir = make_private_temp_dir("corvane-chrome-");
    if (!dir) return fail(fmt::format("Failed to create temp profile dir: {}", dir.error()));
    out.user_data_dir = dir->string();
    out.temp_user_data_dir = *dir;
  }
  args.push_back("--user-data-dir=" + out.user_data_dir);

  if (options.ignore_https_errors) args.emplace_back("--ignore-certificate-errors");
  if (options.allow_file_access) {
    args.emplace_back("--allow-file-access-from-files");
    args.emplace_back("--allow-file-access");
  }
  if (options.extensions && !options.extensions->empty()) {
    auto list = join(*options.extensions, ",");
    args.push_back("--load-extension=" + list);
    args.push_back("--disable-extensions-except=" + list);
  }
  const bool user_sizes_window = std::any_of(options.args.begin(), options.args.end(), [](const auto& a) {
    return starts_with(a, "--start-maximized") || starts_with(a, "--window-size=");
  });
  if (headless && !user_sizes_window) {
    auto [width, height] = options.viewport.value_or(std::pair<std::uint32_t, std::uint32_t>{1280, 720});
    args.push_back(fmt::format("--window-size={},{}", width, height));
  }
  for (const auto& arg : options.args)
    if (!starts_with(arg, "--enable-features=")) args.push_back(arg);
  if (options.allowed_domains_active) {
    std::erase_if(args, [](const auto& a) { return starts_with(a, "--force-webrtc-ip-handling-policy="); });
    args.emplace_back("--force-webrtc-ip-handling-policy=disable_non_proxied_udp");
  }
  for (const char* flag : {"--no-sandbox", "--disable-dev-shm-usage"})
    if (std::find(args.begin(), args.end(), flag) == args.end() && needs_no_sandbox()) args.emplace_back(flag);
  // The start-up tab shows about:blank, which discovery takes as the first
  // tab, unless the caller names pages to open.
  if (std::all_of(options.args.begin(), options.args.end(), [](const auto& a) { return starts_with(a, "-"); }))
    args.emplace_back("about:blank");
  return out;
}

// --- profiles ---

std::optional<fs::path> find_chrome_user_data_dir() {
  for (const auto& dir : get_chrome_user_data_dirs()) {
    std::error_code ec;
    if (fs::is_regular_file(dir / "Local State", ec)) return dir;
  }
  return std::nullopt;
}

std::vector<ChromeProfile> list_chrome_profiles(const fs::path& data_dir) {
  std::vector<ChromeProfile> profiles;
  auto text = read_text(data_dir / "Local State");
  if (!text) return profiles;
  auto state = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (!state.is_object()) return profiles;
  auto profile = state.find("profile");
  if (profile == state.end() || !profile->is_object()) return profiles;
  auto cache = profile->find("info_cache");
  if (cache == profile->end() || !cache->is_object()) return profiles;
  for (const auto& [key, info] : cache->items()) {
    std::string name = key;
    if (info.is_object())
      if (auto n = info.find("name"); n != info.end() && n->is_string()) name = n->get<std::string>();
    profiles.push_back({key, std::move(name)});
  }
  std::stable_sort(profiles.begin(), profiles.end(),
                   [](const auto& a, const auto& b) { return a.directory < b.directory; });
  return profiles;
}

std::string format_profile_list(const std::vector<ChromeProfile>& profiles) {
  std::vector<std::string> lines;
  for (const auto& p : profiles) lines.push_back(fmt::format("  {} ({})", p.directory, p.name));
  return join(lines, "\n");
}

namespace {

constexpr std::array<std::string_view, 10> kNeverCopied = {
    "Cache", "Code Cache", "GPUCache", "ShaderCache", "Service Worker", "GCM Store",
    "File System", "blob_storage", "optimization_guide", "component_crx_cache"};

std::string unicode_lower(const std::string& text) {
  std::string out;
  icu::UnicodeString::fromUTF8(text).toLower().toUTF8String(out);
  return out;
}

// Copies one file's content into a new private file; the copy is never wider
// than 0600 whatever the source's mode.
Result<void> copy_file_private(const fs::path& from, const fs::path& to) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return fail(std::strerror(errno));
  struct stat st{};
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    int err = S_ISDIR(st.st_mode) ? EISDIR : errno;
    ::close(in);
    return fail(std::strerror(err ? err : EINVAL));
  }
  ::unlink(to.c_str());
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 0600);
  if (out < 0) {
    int err = errno;
    ::close(in);
    return fail(std::strerror(err));
  }
  std::array<char, 65536> buffer;
  Result<void> result;
  for (;;) {
    ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) { result = fail(std::strerror(errno)); break; }
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out, buffer.data() + done, size_t(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) { result = fail(std::strerror(errno)); break; }
      done += w;
    }
    if (!result) break;
  }
  ::close(in);
  if (::close(out) != 0 && result) result = fail(std::strerror(errno));
  return result;
}

Result<void> make_private_dir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(fmt::format("Failed to create directory {}: {}", dir.string(), ec.message()));
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
  return {};
}

// Copies what `it` lists of `from` into `to`, which exists. An entry that
// cannot be read (a file, a directory that cannot be listed) is reported and
// passed over; only a failure to write the copy ends it.
Result<void> copy_entries(fs::directory_iterator it, const fs::path& from, const fs::path& to) {
  std::error_code ec;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) {
      fmt::print(stderr, "Warning: failed to read entry in {}: {}\n", from.string(), ec.message());
      break;
    }
    const auto& entry = it->path();
    auto status = it->symlink_status(ec);
    if (ec) {
      fmt::print(stderr, "Warning: failed to get file type for {}: {}\n", entry.string(), ec.message());
      continue;
    }
    auto name = entry.filename();
    if (fs::is_directory(status)) {
      if (std::find(kNeverCopied.begin(), kNeverCopied.end(), name.string()) != kNeverCopied.end()) continue;
      fs::directory_iterator listing(entry, ec);
      if (ec) {
        fmt::print(stderr, "Warning: failed to copy {}: Failed to read directory {}: {}\n", entry.string(),
                   entry.string(), ec.message());
        continue;
      }
      if (auto made = make_private_dir(to / name); !made) return made;
      if (auto copied = copy_entries(std::move(listing), entry, to / name); !copied) return copied;
      continue;
    }
    if (auto copied = copy_file_private(entry, to / name); !copied)
      fmt::print(stderr, "Warning: failed to copy {}: {}\n", entry.string(), copied.error());
  }
  return {};
}

}  // namespace

Result<void> copy_dir_recursive(const fs::path& from, const fs::path& to) {
  if (auto made = make_private_dir(to); !made) return made;
  std::error_code ec;
  fs::directory_iterator listing(from, ec);
  if (ec) return fail(fmt::format("Failed to read directory {}: {}", from.string(), ec.message()));
  return copy_entries(std::move(listing), from, to);
}

Result<LaunchOptions> resolve_chrome_profile(const LaunchOptions& options) {
  const std::string wanted = options.profile.value_or("");
  auto data_dir = find_chrome_user_data_dir();
  if (!data_dir)
    return fail(
        "No Chrome user data directory found. Cannot resolve profile name.\n"
        "If you meant a directory path, use a full path (e.g., /path/to/profile).");
  auto profiles = list_chrome_profiles(*data_dir);
  if (profiles.empty())
    return fail(fmt::format(
        "No Chrome profiles found in {}.\nIf you meant a directory path, use a full path (e.g., /path/to/profile).",
        data_dir->string()));

  std::optional<ChromeProfile> chosen;
  for (const auto& p : profiles)
    if (p.directory == wanted) { chosen = p; break; }
  if (!chosen) {
    const auto lower = unicode_lower(wanted);
    std::vector<ChromeProfile> by_name;
    for (const auto& p : profiles)
      if (unicode_lower(p.name) == lower) by_name.push_back(p);
    if (by_name.size() > 1)
      return fail(fmt::format("Ambiguous profile name \"{}\". Multiple profiles match:\n{}\nUse the directory name instead.",
                              wanted, format_profile_list(by_name)));
    if (by_name.size() == 1) chosen = by_name.front();
    if (!chosen)
      for (const auto& p : profiles)
        if (unicode_lower(p.directory) == lower) { chosen = p; break; }
  }
  if (!chosen)
    return fail(fmt::format(
        "Chrome profile \"{}\" not found. Available profiles:\n{}\n"
        "If you meant a directory path, use a full path (e.g., /path/to/profile).",
        wanted, format_profile_list(profiles)));

  auto copy = make_private_temp_dir("corvane-profile-");
  if (!copy) return fail(fmt::format("Failed to create temp profile dir: {}", copy.error()));
  const auto local_state = *data_dir / "Local State";
  if (auto copied = copy_file_private(local_state, *copy / "Local State"); !copied)
    fmt::print(stderr, "Warning: could not copy Local State from {}: {}\n", local_state.string(), copied.error());
  std::error_code ec;
  const auto source = *data_dir / chosen->directory;
  if (!fs::is_directory(source, ec)) {
    fs::remove_all(*copy, ec);
    return fail(fmt::format("Profile directory not found: {}", source.string()));
  }
  if (auto copied = copy_dir_recursive(source, *copy / chosen->directory); !copied) {
    fs::remove_all(*copy, ec);
    return fail(fmt::format("Failed to copy profile: {}", copied.error()));
  }
  LaunchOptions resolved = options;
  resolved.profile = copy->string();
  resolved.use_real_keychain = true;
  resolved.args.push_back("--profile-directory=" + chosen->directory);
  return resolved;
}

// --- process launch and lifetime ---

namespace {

constexpr int kAttempts = 3;
// Short: the file appears once, and each poll is one failed open until then.
constexpr auto kPortPoll = std::chrono::milliseconds(5);
constexpr std::string_view kListening = "DevTools listening on ";

bool valid_utf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = text[i];
    size_t extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : 9;
    if (extra == 9 || i + extra >= text.size()) return false;
    std::uint32_t cp = extra == 0 ? c : c & (0x3F >> extra);
    for (size_t k = 1; k <= extra; ++k) {
      unsigned char cc = text[i + k];
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    static constexpr std::uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

// The value of the last "--user-data-dir=" (the browser takes the last one).
std::string effective_user_data_dir(const std::vector<std::string>& args, const std::string& fallback) {
  std::string dir = fallback;
  for (const auto& arg : args)
    if (arg.starts_with("--user-data-dir=")) dir = arg.substr(std::string_view("--user-data-dir=").size());
  return dir;
}

void remove_dir_with_retries(const fs::path& dir, std::string_view warning) {
  for (int attempt = 1;; ++attempt) {
    std::error_code ec;
    fs::remove_all(dir, ec);
    if (!ec) return;
    if (attempt == 3) {
      fmt::print(stderr, "Warning: {} {}: {}\n", warning, dir.string(), ec.message());
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

void remove_quietly(const std::optional<fs::path>& dir) {
  if (!dir) return;
  std::error_code ec;
  fs::remove_all(*dir, ec);
}

// Reads and discards the rest of the browser's standard error, so a full pipe
// never stalls it; ends when every process of the browser has closed it.
void keep_draining(util::UniqueFd fd) {
  if (!fd) return;
  std::thread([fd = std::move(fd)]() mutable {
    std::array<char, 8192> sink;
    for (;;) {
      ssize_t n = ::read(fd.get(), sink.data(), sink.size());
      if (n > 0 || (n < 0 && errno == EINTR)) continue;
      return;
    }
  }).detach();
}

std::string exit_code_text(const util::ExitStatus& status) {
  return status.code ? std::to_string(*status.code) : "unknown";
}

// The port of the last "--remote-debugging-port=" (the browser takes the
// last one); 0 when it is absent or not a number. The browser writes
// DevToolsActivePort only for port 0.
unsigned requested_debugging_port(const std::vector<std::string>& args) {
  constexpr std::string_view kFlag = "--remote-debugging-port=";
  unsigned port = 0;
  for (const auto& arg : args) {
    if (!arg.starts_with(kFlag)) continue;
    std::string_view digits = std::string_view(arg).substr(kFlag.size());
    port = 0;
    for (char c : digits) {
      if (c < '0' || c > '9' || port > 65535) {
        port = 0;
        break;
      }
      port = port * 10 + unsigned(c - '0');
    }
  }
  return port <= 65535 ? port : 0;
}

// A private TMPDIR for the browser, named short: Chromium puts its
// singleton socket at "<TMPDIR>/org.chromium.Chromium.XXXXXX/SingletonSocket",
// which must fit a socket address (107 bytes). Under /tmp when the system
// temp directory is too deep for that.
Result<fs::path> make_browser_tmpdir() {
  constexpr std::size_t kSocketPathMax = 107;
  constexpr std::string_view kName = "/corvane-t-XXXXXX";
  constexpr std::string_view kChromiumTail = "/org.chromium.Chromium.XXXXXX/SingletonSocket";
  std::error_code ec;
  std::string base = fs::temp_directory_path(ec).string();
  if (ec || base.size() + kName.size() + kChromiumTail.size() > kSocketPathMax) base = "/tmp";
  std::string pattern = base + std::string(kName);
  if (!::mkdtemp(pattern.data())) return fail(std::strerror(errno));
  return fs::path(pattern);
}

// How one attempt failed: whether another attempt could do better.
struct AttemptFailure {
  std::string message;
  bool final = false;
};

constexpr std::string_view kNoDevToolsServer = "Cannot start http server for devtools";
constexpr auto kStopPoll = std::chrono::milliseconds(100);

std::expected<ChromeProcess, AttemptFailure> try_launch_chrome(
    const std::string& executable, const LaunchOptions& options,
    const std::vector<std::pair<std::string, std::optional<std::string>>>& env,
    const std::shared_ptr<VirtualDisplay>& display, const std::optional<fs::path>& profile_copy,
    const LaunchLimits& limits, const std::stop_token& stop) {
  auto failed = [](std::string message, bool final = false) {
    return std::unexpected(AttemptFailure{std::move(message), final});
  };
  auto built = build_chrome_args(options);
  if (!built) return failed(built.error());
  const fs::path port_dir = effective_user_data_dir(built->args, built->user_data_dir);
  const unsigned fixed_port = requested_debugging_port(built->args);
  std::error_code ec;
  fs::remove(port_dir / "DevToolsActivePort", ec);

  // The guard comes first, so no moment passes with a browser unguarded.
  auto tmpdir = make_browser_tmpdir();
  if (!tmpdir) {
    remove_quietly(built->temp_user_data_dir);
    return failed(fmt::format("Failed to create temp dir for Chrome: {}", tmpdir.error()));
  }
  std::vector<fs::path> owned = {*tmpdir};
  if (built->temp_user_data_dir) owned.push_back(*built->temp_user_data_dir);
  if (profile_copy) owned.push_back(*profile_copy);
  auto remove_owned = [&] {
    remove_quietly(*tmpdir);
    remove_quietly(built->temp_user_data_dir);
  };
  auto reaper = util::Reaper::start(*tmpdir, owned);
  if (!reaper) {
    remove_owned();
    return failed(fmt::format("Failed to launch Chrome: {}", reaper.error()), true);
  }
  std::optional<ChromeGuard> guard(ChromeGuard{std::move(*reaper), *tmpdir});

  util::SpawnOptions spawn;
  spawn.argv.push_back(executable);
  spawn.argv.insert(spawn.argv.end(), built->args.begin(), built->args.end());
  spawn.env_overrides = env;
  spawn.env_overrides.emplace_back("TMPDIR", tmpdir->string());
  spawn.stdin_mode = util::Stdio::null;
  spawn.stdout_mode = util::Stdio::null;
  spawn.stderr_mode = util::Stdio::pipe;
  auto child = util::spawn(spawn);
  if (!child) {
    guard.reset();
    remove_owned();
    return failed(fmt::format("Failed to launch Chrome at {}: {}", install::debug_quoted(executable), child.error().reason()));
  }
  auto give_up = [&](std::string message, bool final = false) {
    (void)child->kill_and_wait_group();
    guard.reset();  // before the child is reaped
    remove_owned();
    return failed(std::move(message), final);
  };
  if (auto guarded = guard->reaper.guard_group(child->process_group()); !guarded)
    return give_up(fmt::format("Failed to launch Chrome: {}", guarded.error()), true);
  if (stop.stop_requested()) return give_up("Chrome launch cancelled", true);

  const auto deadline = std::chrono::steady_clock::now() + limits.attempt_deadline;
  auto succeed = [&](std::string ws_url) {
    keep_draining(child->take_stderr());
    auto owned_dir = built->temp_user_data_dir ? built->temp_user_data_dir : profile_copy;
    return ChromeProcess(std::move(*child), std::move(ws_url), owned_dir, options.nss_home, display, std::move(guard));
  };

  std::string first_stage;
  // A fixed port gets no DevToolsActivePort: its address comes from stderr.
  for (; !fixed_port;) {
    if (stop.stop_requested()) return give_up("Chrome launch cancelled", true);
    if (std::chrono::steady_clock::now() >= deadline) {
      first_stage = "Timeout waiting for DevToolsActivePort";
      break;
    }
    if (auto status = child->try_wait(); status && *status) {
      first_stage = fmt::format("Chrome exited early (exit code: {}) without writing DevToolsActivePort",
                                exit_code_text(**status));
      break;
    }
    if (auto port = read_devtools_active_port(port_dir))
      return succeed(fmt::format("ws://127.0.0.1:{}{}", port->port, port->path));
    std::this_thread::sleep_for(kPortPoll);
  }

  util::UniqueFd err = child->take_stderr();
  if (!err) return give_up("Failed to capture Chrome stderr");
  PipeLineReader reader(err.get());
  std::vector<std::string> kept;
  std::string second_stage;
  for (;;) {
    if (stop.stop_requested()) return give_up("Chrome launch cancelled", true);
    const auto now = std::chrono::steady_clock::now();
    auto read = reader.next(std::min(deadline, now + kStopPoll));
    if (!read) {
      second_stage = fmt::format("Failed to read Chrome stderr: {}", read.error());
      break;
    }
    if (read->status == PipeLineReader::Status::end) {
      second_stage = chrome_launch_error("Chrome exited before providing DevTools URL", kept);
      break;
    }
    if (read->status == PipeLineReader::Status::timeout) {
      if (std::chrono::steady_clock::now() < deadline) continue;
      second_stage = chrome_launch_error("Timeout waiting for Chrome DevTools URL", kept);
      break;
    }
    if (read->line.starts_with(kListening)) {
      std::string ws_url(trim(std::string_view(read->line).substr(kListening.size())));
      err.reset();
      return succeed(std::move(ws_url));
    }
    if (fixed_port && read->line.find(kNoDevToolsServer) != std::string::npos) {
      err.reset();
      return give_up(fmt::format("Chrome could not listen on the DevTools port {} given by --remote-debugging-port "
                                 "in args (is another program using it?): {}",
                                 fixed_port, read->line),
                     true);
    }
    kept.push_back(std::move(read->line));
  }
  err.reset();
  if (fixed_port) return give_up(second_stage);
  return give_up(fmt::format("{}\n(also tried parsing stderr) {}", first_stage, second_stage));
}

}  // namespace

Result<PipeLineReader::Read> PipeLineReader::next(std::optional<std::chrono::steady_clock::time_point> deadline) {
  for (;;) {
    if (auto nl = pending_.find('\n'); nl != std::string::npos || (eof_ && !pending_.empty())) {
      std::string line = pending_.substr(0, nl);
      pending_.erase(0, nl == std::string::npos ? pending_.size() : nl + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!valid_utf8(line)) return fail("stream did not contain valid UTF-8");
      return Read{Status::line, std::move(line)};
    }
    if (eof_) return Read{Status::end, {}};
    if (deadline) {
      auto readable = util::wait_readable(fd_, *deadline);
      if (!readable) return fail(readable.error());
      if (!*readable) return Read{Status::timeout, {}};
    }
    std::array<char, 8192> chunk;
    ssize_t n = ::read(fd_, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(std::strerror(errno));
    if (n == 0) eof_ = true;
    else pending_.append(chunk.data(), size_t(n));
  }
}

std::optional<DevToolsActivePort> read_devtools_active_port(const fs::path& user_data_dir) {
  auto text = read_text(user_data_dir / "DevToolsActivePort");
  if (!text) return std::nullopt;
  std::vector<std::string_view> lines;
  std::string_view rest = *text;
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    auto line = rest.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  if (lines.empty()) return std::nullopt;
  std::string_view port_text = trim(lines[0]);
  if (port_text.starts_with('+')) port_text.remove_prefix(1);
  if (port_text.empty() || !std::all_of(port_text.begin(), port_text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  unsigned value = 0;
  for (char c : port_text) {
    value = value * 10 + unsigned(c - '0');
    if (value > 65535) return std::nullopt;
  }
  DevToolsActivePort port;
  port.port = std::uint16_t(value);
  port.path = lines.size() > 1 ? std::string(trim(lines[1])) : "/devtools/browser";
  return port;
}

std::string chrome_launch_error(std::string_view message, const std::vector<std::string>& lines) {
  static constexpr std::array<std::string_view, 8> kRelevant = {"error", "fatal", "sandbox", "namespace",
                                                                 "permission", "cannot", "failed", "abort"};
  std::vector<std::string> relevant;
  bool sandbox_hint = false;
  for (const auto& line : lines) {
    std::string lower = unicode_lower(line);
    bool is_relevant = std::any_of(kRelevant.begin(), kRelevant.end(),
                                   [&](auto word) { return lower.find(word) != std::string::npos; });
    if (!is_relevant) continue;
    relevant.push_back(line);
    sandbox_hint = sandbox_hint || lower.find("sandbox") != std::string::npos ||
                   lower.find("namespace") != std::string::npos;
  }
  if (relevant.empty()) {
    if (lines.empty())
      return fmt::format("{} (no stderr output from Chrome)\nHint: try passing --args \"--no-sandbox\" if Chrome "
                         "crashes silently in your environment",
                         message);
    const size_t shown = std::min<size_t>(lines.size(), 5);
    std::vector<std::string> last(lines.end() - std::ptrdiff_t(shown), lines.end());
    return fmt::format("{}\nChrome stderr (last {} lines):\n  {}", message, shown, join(last, "\n  "));
  }
  return fmt::format("{}\nChrome stderr:\n  {}{}", message, join(relevant, "\n  "),
                     sandbox_hint ? "\nHint: try --args \"--no-sandbox\" (required in containers, VMs, and some Linux setups)"
                                  : "");
}

PreparedNssHomeInner::~PreparedNssHomeInner() {
  remove_dir_with_retries(path, "failed to clean up temporary CA trust store");
}

ChromeProcess::ChromeProcess(util::ChildProcess child, std::string ws_url, std::optional<fs::path> temp_dir,
                             NssHome nss_home, std::shared_ptr<VirtualDisplay> display,
                             std::optional<ChromeGuard> guard)
    : child_(std::move(child)),
      ws_url_(std::move(ws_url)),
      temp_user_data_dir_(std::move(temp_dir)),
      process_group_id_(child_->process_group()),
      nss_home_(std::move(nss_home)),
      display_(std::move(display)),
      guard_(std::move(guard)) {}

ChromeProcess::ChromeProcess(ChromeProcess&& other) noexcept
    : child_(std::move(other.child_)),
      ws_url_(std::move(other.ws_url_)),
      temp_user_data_dir_(std::exchange(other.temp_user_data_dir_, std::nullopt)),
      process_group_id_(std::exchange(other.process_group_id_, std::nullopt)),
      nss_home_(std::move(other.nss_home_)),
      display_(std::move(other.display_)),
      guard_(std::exchange(other.guard_, std::nullopt)) {
  other.child_.reset();
}

ChromeProcess& ChromeProcess::operator=(ChromeProcess&& other) noexcept {
  if (this != &other) {
    release();
    child_ = std::move(other.child_);
    other.child_.reset();
    ws_url_ = std::move(other.ws_url_);
    temp_user_data_dir_ = std::exchange(other.temp_user_data_dir_, std::nullopt);
    process_group_id_ = std::exchange(other.process_group_id_, std::nullopt);
    nss_home_ = std::move(other.nss_home_);
    display_ = std::move(other.display_);
    guard_ = std::exchange(other.guard_, std::nullopt);
  }
  return *this;
}

ChromeProcess::~ChromeProcess() { release(); }

int ChromeProcess::pid() const { return child_ ? child_->pid() : -1; }

void ChromeProcess::kill() {
  if (child_) (void)child_->kill_and_wait_group();
}

void ChromeProcess::wait_or_kill(std::chrono::milliseconds limit) {
  if (!child_) return;
  auto status = child_->wait_for(limit);
  if (!status || !*status) kill();
}

std::optional<fs::path> ChromeProcess::tmpdir() const {
  if (!guard_) return std::nullopt;
  return guard_->tmpdir;
}

void ChromeProcess::release() {
  kill();
  // The guard goes while the ended browser still holds its group id.
  std::optional<fs::path> tmpdir = this->tmpdir();
  guard_.reset();
  child_.reset();
  if (temp_user_data_dir_) remove_dir_with_retries(*temp_user_data_dir_, "failed to clean up temp profile");
  temp_user_data_dir_.reset();
  if (tmpdir) remove_dir_with_retries(*tmpdir, "failed to clean up Chrome's temp dir");
  nss_home_.reset();
  display_.reset();
}

Result<ChromeProcess> launch_chrome(const LaunchOptions& options, const LaunchLimits& limits, std::stop_token stop) {
  std::string executable;
  if (options.executable_path) {
    executable = *options.executable_path;
  } else if (auto found = find_chrome()) {
    executable = found->string();
  } else {
    return fail(chrome_not_found_message());
  }

  LaunchOptions resolved = options;
  std::optional<fs::path> profile_copy;
  if (options.profile && !profile_is_path(*options.profile)) {
    auto copy = resolve_chrome_profile(options);
    if (!copy) return fail(copy.error());
    resolved = std::move(*copy);
    profile_copy = fs::path(*resolved.profile);
  }

  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  std::shared_ptr<VirtualDisplay> display;
  if (!runs_headless(resolved) && !resolved.no_xvfb && !env::get_non_empty("DISPLAY")) {
    auto started = start_virtual_display();
    if (!started) {
      remove_quietly(profile_copy);
      return fail(started.error());
    }
    display = std::move(*started);
    env.emplace_back("DISPLAY", display->name);
  }
  if (resolved.nss_home) env.emplace_back("HOME", resolved.nss_home->path.string());

  for (int attempt = 1;; ++attempt) {
    auto launched = try_launch_chrome(executable, resolved, env, display, profile_copy, limits, stop);
    if (launched) return std::move(*launched);
    if (attempt == kAttempts || launched.error().final) {
      remove_quietly(profile_copy);
      return fail(launched.error().message);
    }
    fmt::print(stderr, "[chrome] Launch attempt {}/{} failed, retrying in 500ms...\n", attempt, kAttempts);
    std::mutex pause;
    std::unique_lock held(pause);
    std::condition_variable_any().wait_for(held, stop, limits.retry_pause, [] { return false; });
    if (stop.stop_requested()) {
      remove_quietly(profile_copy);
      return fail("Chrome launch cancelled");
    }
  }
}

}  // namespace corvane::cdp
