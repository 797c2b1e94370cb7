#include "cli/src/native/actions/restore_files.hpp"

#include <fmt/format.h>

#include "cli/src/util/text.hpp"
#include "cli/src/validation/session_name.hpp"

namespace corvane::actions {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPrevious = ".previous";

bool ends_with_state_suffix(std::string_view name) { return name.ends_with(".json") || name.ends_with(".json.enc"); }

fs::path with_suffix(fs::path path, std::string_view suffix) {
  path += suffix;
  return path;
}

}  // namespace

AutoStatePaths auto_state_paths(const fs::path& sessions_dir, std::string_view key, std::string_view session,
                                bool encrypted, std::uint64_t pid) {
  const std::string stem = fmt::format("{}-{}", key, session);
  const fs::path final_file = sessions_dir / fmt::format("{}.json{}", stem, encrypted ? ".enc" : "");
  return {final_file, with_suffix(final_file, kPrevious),
          sessions_dir / ".tmp" / fmt::format("{}-candidate-{}.json", stem, pid)};
}

std::optional<fs::path> find_auto_state_file(const fs::path& sessions_dir, std::string_view key) {
  if (!validation::is_valid_session_name(key)) return std::nullopt;
  const std::string prefix = fmt::format("{}-", key);
  std::error_code ec;
  fs::directory_iterator entries(sessions_dir, ec);
  std::optional<fs::path> newest;
  fs::file_time_type newest_time{};
  for (; !ec && entries != fs::directory_iterator(); entries.increment(ec)) {
    const fs::path& path = entries->path();
    std::string name = util::valid_utf8(path.filename().native());
    if (name.ends_with(kPrevious)) {
      // Only a generation left without its final file counts.
      name.resize(name.size() - kPrevious.size());
      std::error_code missing;
      if (fs::symlink_status(path.parent_path() / name, missing).type() != fs::file_type::not_found) continue;
    }
    if (!name.starts_with(prefix) || !ends_with_state_suffix(name)) continue;
    std::error_code unreadable;
    auto time = fs::last_write_time(path, unreadable);
    if (unreadable) time = fs::file_time_type::clock::from_sys(std::chrono::system_clock::time_point{});
    if (!newest || time > newest_time) {
      newest = path;
      newest_time = time;
    }
  }
  return newest;
}

Result<void> promote_auto_state(const fs::path& candidate, const AutoStatePaths& paths) {
  std::error_code ec;
  if (fs::exists(fs::symlink_status(paths.final_file, ec))) {
    fs::remove(paths.previous, ec);
    if (fs::rename(paths.final_file, paths.previous, ec); ec)
      return fail(fmt::format("Failed to rotate previous state {} to {}: {}", paths.final_file.string(),
                              paths.previous.string(), ec.message()));
  }
  std::error_code moved;
  fs::rename(candidate, paths.final_file, moved);
  const bool has_previous = fs::exists(fs::symlink_status(paths.previous, ec));
  if (!moved) {
    if (has_previous) fs::remove(paths.previous, ec);
    return {};
  }
  if (has_previous && !fs::exists(fs::symlink_status(paths.final_file, ec)))
    fs::rename(paths.previous, paths.final_file, ec);
  return fail(fmt::format("Failed to promote state {} to {}: {}", candidate.string(), paths.final_file.string(),
                          moved.message()));
}

}  // namespace corvane::actions
