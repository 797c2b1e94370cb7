#include "cli/src/install/installer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unicode/ustring.h>
#include <zip.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iostream>
#include <memory>
#include <thread>

#include <fmt/format.h>

#include "cli/src/color/color.hpp"
#include "cli/src/connection/output_dir.hpp"
#include "cli/src/install/browsers_dir.hpp"
#include "cli/src/util/env.hpp"
#include "cli/src/util/json.hpp"
#include "cli/src/util/url.hpp"

namespace corvane::install {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kIndexUrl =
    "https://googlechromelabs.github.io/chrome-for-testing/last-known-good-versions-with-downloads.json";
// Where the public index points its archives.
constexpr std::string_view kDownloadHost = "storage.googleapis.com";
constexpr int kAttempts = 3;

std::string system_error(int err) { return std::error_code(err, std::generic_category()).message(); }

bool is_loopback_host(std::string_view host) {
  return host == "127.0.0.1" || host == "[::1]" || host == "localhost";
}

// https, or with the test setting plain http to a loopback host.
bool is_allowed_transport(const url::Url& u, const InstallSettings& settings) {
  if (u.scheme == "https") return true;
  return settings.allow_loopback_http && u.scheme == "http" && u.host && is_loopback_host(*u.host);
}

Result<void> check_archive_url(std::string_view archive, const InstallSettings& settings) {
  auto refused = [&] { return fail(fmt::format("Refusing download URL (not https on the download host): {}", archive)); };
  auto index = url::parse(settings.index_url);
  auto u = url::parse(archive);
  if (!index || !u || !u->host || !is_allowed_transport(*u, settings)) return refused();
  bool official = settings.index_url == kIndexUrl && *u->host == kDownloadHost;
  if (!official && u->host != index->host) return refused();
  return {};
}

// "404 Not Found"
std::string status_text(int status) {
  std::string_view reason = http::reason_phrase(status);
  return reason.empty() ? std::to_string(status) : fmt::format("{} {}", status, reason);
}

// Text from bytes that may not be valid UTF-8; bad sequences become U+FFFD.
std::string utf8_lossy(std::string_view in) {
  std::u16string wide(in.size(), u'\0');
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(wide.data(), static_cast<int32_t>(wide.size()), &length, in.data(),
                       static_cast<int32_t>(in.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return std::string(in);
  std::string out(static_cast<size_t>(length) * 3, '\0');
  int32_t out_length = 0;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &out_length, wide.data(), length, &status);
  if (U_FAILURE(status)) return std::string(in);
  out.resize(static_cast<size_t>(out_length));
  return out;
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

// The components of a relative name, "." dropped and ".." resolved; nothing
// when the name is absolute or climbs above its root.
std::optional<std::vector<std::string>> enclosed_components(std::string_view name) {
  if (name.empty() || is_separator(name.front())) return std::nullopt;
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i < name.size() && !is_separator(name[i])) continue;
    std::string_view part = name.substr(start, i - start);
    start = i + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
    } else {
      parts.emplace_back(part);
    }
  }
  return parts;
}

// "chrome-linux64/chrome" gives "chrome"; names without such a top directory stay whole.
std::string_view strip_top_dir(std::string_view name) {
  constexpr std::string_view kPrefix = "chrome-";
  if (!name.starts_with(kPrefix)) return name;
  size_t sep = name.find_first_of("/\\", kPrefix.size());
  if (sep == std::string_view::npos || sep + 1 == name.size()) return name;
  return name.substr(sep + 1);
}

// No existing component below `dir` on the way to `parts` is a symlink, so a
// write there cannot be redirected outside.
bool free_of_links(const fs::path& dir, const std::vector<std::string>& parts) {
  fs::path at = dir;
  for (const auto& part : parts) {
    at /= part;
    struct stat st;
    if (lstat(at.c_str(), &st) != 0) return true;  // the rest does not exist yet
    if (S_ISLNK(st.st_mode)) return false;
  }
  return true;
}

struct ZipDeleter {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileDeleter {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};
struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

Result<std::string> read_entry(zip_t* archive, zip_uint64_t index) {
  std::unique_ptr<zip_file_t, ZipFileDeleter> file(zip_fopen_index(archive, index, 0));
  if (!file) return fail(zip_strerror(archive));
  std::string content;
  char buffer[64 * 1024];
  for (;;) {
    zip_int64_t n = zip_fread(file.get(), buffer, sizeof buffer);
    if (n < 0) return fail(zip_file_strerror(file.get()));
    if (n == 0) return content;
    content.append(buffer, static_cast<size_t>(n));
  }
}

Result<void> write_file(zip_t* archive, zip_uint64_t index, const fs::path& target,
                        std::optional<mode_t> mode) {
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return fail(fmt::format("Failed to create parent dir {}: {}", target.parent_path().string(), ec.message()));
  FdCloser out{::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666)};
  if (out.fd < 0) return fail(fmt::format("Failed to create file {}: {}", target.string(), system_error(errno)));
  std::unique_ptr<zip_file_t, ZipFileDeleter> in(zip_fopen_index(archive, index, 0));
  if (!in) return fail(fmt::format("Failed to write {}: {}", target.string(), zip_strerror(archive)));
  char buffer[64 * 1024];
  for (;;) {
    zip_int64_t n = zip_fread(in.get(), buffer, sizeof buffer);
    if (n < 0) return fail(fmt::format("Failed to write {}: {}", target.string(), zip_file_strerror(in.get())));
    if (n == 0) break;
    for (zip_int64_t done = 0; done < n;) {
      ssize_t w = ::write(out.fd, buffer + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return fail(fmt::format("Failed to write {}: {}", target.string(), system_error(errno)));
      done += w;
    }
  }
  // Ordinary permission bits only: no setuid, setgid or sticky bit, no write for others.
  if (mode) (void)::fchmod(out.fd, *mode & 0755);
  return {};
}

void push_components(std::deque<std::string>& pending, std::string_view path) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && !is_separator(path[i])) continue;
    if (i > start) parts.emplace_back(path.substr(start, i - start));
    start = i + 1;
  }
  pending.insert(pending.begin(), parts.begin(), parts.end());
}

// Whether `target`, followed from the directory `from` (components below
// `dir`) through the links already made there, stays inside `dir`. Past a
// component that does not exist yet (or is no directory) only names may
// follow, so no entry made later can turn the path outward.
bool stays_inside(const fs::path& dir, std::vector<std::string> from, std::string_view target) {
  constexpr int kMaxLinks = 40;
  std::deque<std::string> pending;
  push_components(pending, target);
  bool settled = true;  // every component so far exists as a directory
  int links = 0;
  while (!pending.empty()) {
    std::string part = std::move(pending.front());
    pending.pop_front();
    if (part == ".") continue;
    if (part == "..") {
      if (!settled || from.empty()) return false;
      from.pop_back();
      continue;
    }
    if (!settled) {
      from.push_back(std::move(part));
      continue;
    }
    fs::path at = dir;
    for (const auto& p : from) at /= p;
    at /= part;
    struct stat st;
    if (lstat(at.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      std::error_code ec;
      fs::path next = fs::read_symlink(at, ec);
      if (ec || next.empty() || next.is_absolute() || ++links > kMaxLinks) return false;
      push_components(pending, next.native());
      continue;
    }
    settled = lstat(at.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    from.push_back(std::move(part));
  }
  return true;
}

// A symlink entry: made only when its target, followed from where it sits
// through the tree as built so far, stays inside `dir`.
Result<void> write_symlink(zip_t* archive, zip_uint64_t index, const fs::path& dir,
                           const std::vector<std::string>& parts) {
  auto target = read_entry(archive, index);
  if (!target) return fail(fmt::format("Failed to read zip entry: {}", target.error()));
  if (target->empty() || target->find('\0') != std::string::npos || is_separator(target->front())) return {};
  if (!stays_inside(dir, {parts.begin(), parts.end() - 1}, *target)) return {};
  fs::path link = dir;
  for (const auto& part : parts) link /= part;
  std::error_code ec;
  fs::create_directories(link.parent_path(), ec);
  if (ec) return fail(fmt::format("Failed to create parent dir {}: {}", link.parent_path().string(), ec.message()));
  if (::symlink(target->c_str(), link.c_str()) != 0)
    return fail(fmt::format("Failed to create file {}: {}", link.string(), system_error(errno)));
  return {};
}

Result<void> extract_entry(zip_t* archive, zip_uint64_t index, const fs::path& dir) {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(archive, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME))
    return fail(fmt::format("Failed to read zip entry: {}", zip_strerror(archive)));
  std::string_view raw = st.name;
  if (!enclosed_components(raw)) return {};
  std::string name = utf8_lossy(raw);
  auto parts = enclosed_components(strip_top_dir(name));
  if (!parts || parts->empty() || !free_of_links(dir, *parts)) return {};
  fs::path target = dir;
  for (const auto& part : *parts) target /= part;

  if (is_separator(raw.back())) {
    std::error_code ec;
    fs::create_directories(target, ec);
    if (ec) return fail(fmt::format("Failed to create dir {}: {}", target.string(), ec.message()));
    return {};
  }
  std::optional<mode_t> mode;
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &opsys, &attributes) == 0 &&
      opsys == ZIP_OPSYS_UNIX && (attributes >> 16) != 0)
    mode = static_cast<mode_t>(attributes >> 16);
  if (mode && S_ISLNK(*mode)) return write_symlink(archive, index, dir, *parts);
  return write_file(archive, index, target, mode);
}

void pause_before(int attempt) {
  // 2 s before the second attempt, 4 s before the third.
  std::this_thread::sleep_for(std::chrono::seconds(1 << (attempt - 1)));
}

}  // namespace

InstallSettings install_settings() {
  InstallSettings settings;
  settings.browsers_dir = get_browsers_dir();
  if (auto index = env::get_non_empty("CORVANE_INSTALL_INDEX_URL")) {
    settings.index_url = *index;
    settings.allow_loopback_http = true;
  } else {
    settings.index_url = std::string(kIndexUrl);
  }
  return settings;
}

http::Request installer_request(std::string url, const InstallSettings& settings) {
  http::Request r;
  r.url = std::move(url);
  r.user_agent = "corvane/" CORVANE_VERSION;
  r.timeout = std::chrono::seconds(120);
  r.connect_timeout = std::chrono::seconds(30);
  r.redirects.max = 10;
  r.redirects.check = [settings](std::string_view, std::string_view to) -> Result<void> {
    auto u = url::parse(to);
    if (!u || !is_allowed_transport(*u, settings))
      return fail(fmt::format("Refusing redirect off https: {}", to));
    return {};
  };
  return r;
}

Result<DownloadTarget> fetch_download_url(const InstallSettings& settings) {
  auto index = url::parse(settings.index_url);
  if (!index || !is_allowed_transport(*index, settings))
    return fail(fmt::format("Refusing version index URL (not https): {}", settings.index_url));
  auto response = http::fetch(installer_request(settings.index_url, settings));
  if (!response) return fail(fmt::format("Failed to fetch version info: {}", response.error().message));
  if (response->status < 200 || response->status > 299)
    return fail(fmt::format("Failed to fetch version info: server returned HTTP {} for {}",
                            status_text(response->status), settings.index_url));
  return read_download_target(response->body, settings);
}

Result<DownloadTarget> read_download_target(std::string_view index, const InstallSettings& settings) {
  auto doc = json::parse(index);
  if (!doc) return fail(fmt::format("Failed to parse version info: {}", doc.error()));

  const json::Json* stable = nullptr;
  if (doc->is_object()) {
    auto channels = doc->find("channels");
    if (channels != doc->end() && channels->is_object()) {
      auto it = channels->find("Stable");
      if (it != channels->end() && it->is_object()) stable = &*it;
    }
  }
  if (!stable) return fail("No Stable channel found in version info");
  auto version = stable->find("version");
  // The version becomes part of a directory name.
  if (version == stable->end() || !version->is_string() ||
      version->get_ref<const std::string&>().find_first_of(std::string_view("/\\\0", 3)) != std::string::npos)
    return fail("No version string found");

  std::string_view platform = platform_key();
  std::optional<std::string> archive;
  if (auto downloads = stable->find("downloads"); downloads != stable->end() && downloads->is_object()) {
    if (auto chrome = downloads->find("chrome"); chrome != downloads->end() && chrome->is_array()) {
      for (const auto& item : *chrome) {
        if (!item.is_object()) continue;
        auto p = item.find("platform");
        auto u = item.find("url");
        if (p != item.end() && p->is_string() && p->get_ref<const std::string&>() == platform && u != item.end() && u->is_string()) {
          archive = u->get<std::string>();
          break;
        }
      }
    }
  }
  if (!archive) return fail(fmt::format("No download URL found for platform: {}", platform));
  if (auto allowed = check_archive_url(*archive, settings); !allowed) return fail(allowed.error());
  return DownloadTarget{version->get<std::string>(), std::move(*archive)};
}

Result<std::string> download_bytes(const std::string& url, const InstallSettings& settings, std::ostream& err) {
  std::string last_failure;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    if (attempt > 1) {
      err << fmt::format("  Retrying download (attempt {}/{})", attempt, kAttempts) << std::endl;
      pause_before(attempt);
    }
    std::string bytes;
    std::optional<int> refused_status;  // a non-2xx answer, whose body is not read
    std::optional<std::uint64_t> announced;
    int shown = 0;
    bool reading = false;

    http::Request request = installer_request(url, settings);
    request.on_head = [&](const http::ResponseHead& head) {
      if (head.status < 200 || head.status > 299) {
        refused_status = head.status;
        return false;
      }
      announced = head.content_length;
      if (announced == 0u) announced.reset();
      reading = true;
      return true;
    };
    request.on_body = [&](std::string_view chunk) {
      bytes.append(chunk);
      if (announced) {
        int percent = static_cast<int>(bytes.size() * 100 / *announced);
        if (percent >= shown + 5) {
          shown = percent;
          err << fmt::format("\r  {:.1f}/{:.1f} MB ({}%)", bytes.size() / 1048576.0, *announced / 1048576.0,
                             percent)
              << std::flush;
        }
      }
      return true;
    };
    auto response = http::fetch(request);
    if (reading) err << "\n" << std::flush;

    if (refused_status) {
      last_failure = fmt::format("Download failed: server returned HTTP {} for {}", status_text(*refused_status), url);
      if (*refused_status >= 500 && *refused_status <= 599) continue;
      return fail(last_failure);
    }
    if (response) return bytes;
    const http::Error& e = response.error();
    if (e.in_body) {
      last_failure = fmt::format("Download error: {}", e.message);
      continue;
    }
    last_failure = fmt::format("Download failed: {}", e.message);
    if (e.kind != http::ErrorKind::connect && e.kind != http::ErrorKind::timeout) return fail(last_failure);
  }
  return fail(last_failure);
}

Result<void> extract_zip(std::string_view bytes, const fs::path& dir) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  std::unique_ptr<zip_t, ZipDeleter> archive;
  if (source) {
    archive.reset(zip_open_from_source(source, ZIP_RDONLY, &error));
    if (!archive) zip_source_free(source);
  }
  if (!archive) {
    std::string message = zip_error_strerror(&error);
    zip_error_fini(&error);
    return fail(fmt::format("Failed to read zip archive: {}", message));
  }
  zip_error_fini(&error);
  zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i)
    if (auto done = extract_entry(archive.get(), static_cast<zip_uint64_t>(i), dir); !done) return done;
  return {};
}

Result<fs::path> install_chrome(const InstallSettings& settings, std::ostream& out, std::ostream& err) {
  out << color::cyan("Installing Chrome...") << std::endl;
  auto target = fetch_download_url(settings);
  if (!target) return fail(target.error());

  fs::path build_dir = settings.browsers_dir / ("chrome-" + target->version);
  if (chrome_binary_in_dir(build_dir)) {
    out << fmt::format("{} Chrome {} is already installed", color::success_indicator(), target->version)
        << std::endl;
    return build_dir;
  }
  out << fmt::format("  Downloading Chrome {} for {}", target->version, platform_key()) << "\n"
      << fmt::format("  {}", target->url) << std::endl;
  auto bytes = download_bytes(target->url, settings, err);
  if (!bytes) return fail(bytes.error());

  // Unpacked beside the build directory and renamed into place when complete.
  std::error_code ec;
  // Private levels: `~/.corvane` also holds the engine's private directories.
  if (auto made = connection::make_private_levels(settings.browsers_dir); !made)
    return fail(fmt::format("Failed to create directory: {}", made.error()));
  std::string staging_name = (settings.browsers_dir / ".partial-chrome-XXXXXX").string();
  if (!::mkdtemp(staging_name.data())) return fail(fmt::format("Failed to create directory: {}", system_error(errno)));
  fs::path staging = staging_name;
  auto drop_staging = [&] { fs::remove_all(staging, ec); };

  if (auto unpacked = extract_zip(*bytes, staging); !unpacked) {
    drop_staging();
    return fail(unpacked.error());
  }
  // A build directory without an executable is a leftover: it is replaced.
  if (!chrome_binary_in_dir(build_dir)) fs::remove_all(build_dir, ec);
  if (::rename(staging.c_str(), build_dir.c_str()) != 0) {
    int e = errno;
    drop_staging();
    if (!chrome_binary_in_dir(build_dir))  // else another install got there first
      return fail(fmt::format("Failed to create directory: {}", system_error(e)));
  }
  out << fmt::format("{} Chrome {} installed successfully", color::success_indicator(), target->version) << "\n"
      << fmt::format("  Location: {}", build_dir.string()) << std::endl;
  return build_dir;
}

bool run_install() {
  auto installed = install_chrome(install_settings(), std::cout, std::cerr);
  if (installed) return true;
  std::cerr << fmt::format("{} {}", color::error_indicator(), installed.error()) << std::endl;
  return false;
}

}  // namespace corvane::install
