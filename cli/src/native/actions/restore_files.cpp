#include "cli/src/native/actions/restore_files.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include "cli/src/connection/output_dir.hpp"
#include "cli/src/native/state/save_load.hpp"
#include "cli/src/native/state/state_files.hpp"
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

boost::asio::awaitable<Result<std::string>> save_auto_state_transactional_for_namespace(
    cdp::CdpClient& client, std::string page_session, std::string restore_key, std::string session_name,
    std::optional<std::string> ns, std::set<std::string> visited_origins) {
  if (!validation::is_valid_session_name(restore_key)) co_return fail(validation::session_name_error(restore_key));
  const std::optional<std::string_view> ns_view = ns ? std::optional<std::string_view>(*ns) : std::nullopt;
  auto dir = state::ensure_sessions_dir_for_namespace(ns_view);
  if (!dir)
    co_return fail(fmt::format("Failed to create state directory {}: {}",
                               state::path_text(state::get_sessions_dir_for_namespace(ns_view)), dir.error()));
  if (auto tmp = connection::ensure_private_dirs(*dir, {".tmp"}); !tmp)
    co_return fail(fmt::format("Failed to create temporary state directory {}: {}", state::path_text(*dir / ".tmp"),
                               tmp.error()));
  const AutoStatePaths paths = auto_state_paths(*dir, restore_key, session_name,
                                                state::encryption_key().has_value(), ::getpid());
  auto saving = state::save_state_for_namespace(client, std::move(page_session), std::move(visited_origins),
                                                paths.candidate.string(), restore_key, std::move(session_name), ns);
  auto written = co_await std::move(saving);
  if (!written) co_return fail(std::move(written.error()));
  if (auto valid = state::validate_state_file(*written); !valid) {
    std::error_code ignored;
    fs::remove(*written, ignored);
    co_return fail(std::move(valid.error()));
  }
  if (auto promoted = promote_auto_state(*written, paths); !promoted) co_return fail(std::move(promoted.error()));
  co_return state::path_text(paths.final_file);
}

}  // namespace corvane::actions
