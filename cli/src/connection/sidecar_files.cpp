#include "cli/src/connection/sidecar_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cli/src/util/env.hpp"
#include "cli/src/util/text.hpp"

namespace corvane::connection {

namespace fs = std::filesystem;

namespace {

Result<void> write_sidecar_bytes(int fd, std::string_view content) {
  while (!content.empty()) {
    ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(std::strerror(errno));
    }
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// A new file beside `target`, created exclusively; its path and descriptor.
Result<std::pair<fs::path, int>> create_sidecar_temporary(const fs::path& target) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path temp = target;
    temp += fmt::format(".{}.{}.tmp", ::getpid(), counter.fetch_add(1));
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) return std::pair{std::move(temp), fd};
    if (errno != EEXIST) return fail(std::strerror(errno));
  }
  return fail("no free temporary name");
}

}  // namespace

fs::path sidecar_path(const fs::path& dir, std::string_view session, std::string_view kind) {
  return dir / fmt::format("{}.{}", session, kind);
}

Result<void> write_dashboard_text_file(const fs::path& dir, std::string_view session, std::string_view kind,
                                       std::string_view content) {
  fs::path path = sidecar_path(dir, session, kind);
  auto failed = [&](std::string_view reason) {
    return fail(fmt::format("failed to write dashboard sidecar '{}': {}", path.string(), reason));
  };
  auto temporary = create_sidecar_temporary(path);
  if (!temporary) return failed(temporary.error());
  auto [temp, fd] = std::move(*temporary);
  auto written = write_sidecar_bytes(fd, content);
  if (::close(fd) != 0 && written) written = fail(std::strerror(errno));
  if (written && ::rename(temp.c_str(), path.c_str()) != 0) written = fail(std::strerror(errno));
  if (!written) {
    ::unlink(temp.c_str());
    return failed(written.error());
  }
  return {};
}

void cleanup_dashboard_sidecar_files(const fs::path& dir, std::string_view session) {
  for (auto kind : kSidecarKinds) ::unlink(sidecar_path(dir, session, kind).c_str());
}

std::string dashboard_version_text(const std::optional<std::string>& cli_version) {
  if (cli_version) {
    if (auto given = util::trim(*cli_version); !given.empty()) return std::string(given);
  }
  if (auto variable = env::get("CORVANE_DASHBOARD_CLI_VERSION")) {
    if (auto given = util::trim(*variable); !given.empty()) return std::string(given);
  }
  return std::string(kDefaultDashboardVersion);
}

std::string observable_only_message(std::string_view session) {
  return fmt::format(
      "Session '{}' is owned by pycorvane and is observable-only in the dashboard. Use the Python Browser object "
      "for control commands",
      session);
}

std::string session_metadata_text(std::string_view owner, std::string_view control, std::int64_t pid) {
  // nlohmann's own writer: the command line, which links this file, then
  // needs none of the engine's JSON code (nor the maths library it brings).
  nlohmann::json metadata = {{"control", control}, {"owner", owner}, {"pid", pid}};
  return metadata.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace corvane::connection
