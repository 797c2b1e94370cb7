/*
 * Keeps a session's saved state on disk so that a save cut off at some point still leaves a file
 * to load. The save captures the browser state, fills it up with records from the file it
 * replaces, writes a candidate under ".tmp", checks it and promotes it by renames. The lookup
 * lists the same directory, sorts the files by whose they are and picks the newest of the best
 * kind. Both sides build names from the same stem and suffixes, so a change to the naming must
 * reach both.
 */
#include "cli/src/native/actions/restore_files.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include <fmt/format.h>

#include "cli/src/connection/output_dir.hpp"
#include "cli/src/native/state/state_files.hpp"
#include "cli/src/util/text.hpp"
#include "cli/src/validation/session_name.hpp"

namespace corvane::actions {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPrevious = ".previous";
// The process id follows this mark, which is how the sweep for leftovers in the save below finds
// out whose candidate it sees.
constexpr std::string_view kCandidateMark = "-candidate-";

bool ends_with_state_suffix(std::string_view name) { return name.ends_with(".json") || name.ends_with(".json.enc"); }

fs::path with_suffix(fs::path path, std::string_view suffix) {
  // `+=` appends the bare text, so "a-b.json" becomes "a-b.json.previous"; `/` would make the
  // suffix a child of the path instead.
  path += suffix;
  return path;
}

}  // namespace

AutoStatePaths auto_state_paths(const fs::path& sessions_dir, std::string_view key, std::string_view session,
                                bool encrypted, std::uint64_t pid) {
  const std::string stem = state::state_file_stem(key, session);
  const fs::path final_file = sessions_dir / fmt::format("{}.json{}", stem, encrypted ? ".enc" : "");
  return {final_file, with_suffix(final_file, kPrevious),
          sessions_dir / ".tmp" / fmt::format("{}{}{}.json", stem, kCandidateMark, pid)};
}

namespace {

// Previous generations are listed too, so that claiming an earlier name also brings along a state
// whose save stopped between its renames.
constexpr std::array<std::string_view, 4> kFileSuffixes = {".json", ".json.enc", ".json.previous",
                                                           ".json.enc.previous"};

// rename(2) that never replaces a file at `to`.
bool move_without_replacing(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  // Only these two errors mean that the flag itself is unsupported. Others, such as EEXIST for a
  // taken target or ENOENT for a missing source, end the attempt here.
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the flag: a link never replaces either.
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  ::unlink(from.c_str());
  return true;
}

struct Newest {
  std::optional<fs::path> path;
  fs::file_time_type time{};

  void offer(const fs::path& candidate, fs::file_time_type at) {
    // The first candidate is taken whatever its time, because a default `time` is no lower bound:
    // the epoch of the file clock is unspecified. The strict comparison lets the first one listed
    // win a tie.
    if (!path || at > time) *this = {candidate, at};
  }
};

// The session's own files, the files under the pair's earlier name, and
// the files of the key's other sessions, each kind's newest.
struct Found {
  Newest own, earlier, others;
};

Found scan(const fs::path& sessions_dir, std::string_view key, const std::string& own,
           const std::optional<std::string>& earlier) {
  Found found;
  std::error_code ec;
  fs::directory_iterator entries(sessions_dir, ec);
  // A directory that cannot be opened gives an empty result, and an error midway keeps what was
  // found until then.
  for (; !ec && entries != fs::directory_iterator(); entries.increment(ec)) {
    const fs::path& path = entries->path();
    std::string name = util::valid_utf8(path.filename().native());
    if (name.ends_with(kPrevious)) {
      // Only a generation left without its final file counts.
      name.resize(name.size() - kPrevious.size());
      std::error_code missing;
      // "a-b.json.previous" next to "a-b.json" is skipped; alone it goes on under the name
      // "a-b.json". Links are not followed, so a dangling link still counts as a final file, and a
      // check that fails for another reason skips the entry too.
      if (fs::symlink_status(path.parent_path() / name, missing).type() != fs::file_type::not_found) continue;
    }
    if (!ends_with_state_suffix(name)) continue;
    // Cutting at the last ".json" handles both endings: "a-b.json" and "a-b.json.enc" both give
    // "a-b".
    const std::string_view stem = std::string_view(name).substr(0, name.rfind(".json"));
    Newest* kind = nullptr;
    // The own name is tested first, since its key may equal `key` as well and the file would
    // otherwise land among the others.
    if (stem == own)
      kind = &found.own;
    else if (earlier && stem == *earlier)
      kind = &found.earlier;
    else if (state::state_file_key(stem) == key)  // another session's, never another key's
      kind = &found.others;
    else
      continue;
    std::error_code unreadable;
    auto time = fs::last_write_time(path, unreadable);
    // A file whose time cannot be read is dated to the Unix epoch: it loses to newer files but is
    // still found when it is the only one.
    if (unreadable) time = fs::file_time_type::clock::from_sys(std::chrono::system_clock::time_point{});
    kind->offer(path, time);
  }
  return found;
}

}  // namespace

std::optional<fs::path> find_auto_state_file(const fs::path& sessions_dir, std::string_view key,
                                             std::string_view session) {
  if (!validation::is_valid_session_name(key)) return std::nullopt;
  const std::string own = state::state_file_stem(key, session);
  const auto earlier = state::earlier_state_file_stem(key, session);
  Found found = scan(sessions_dir, key, own, earlier);
  if (!found.own.path && found.earlier.path) {
    // The pair's files under the name that another key's state had too: the
    // first of the two to look claims them, moving them to its own name, so
    // that the other never reads them and neither writes them again.
    for (auto suffix : kFileSuffixes)
      (void)move_without_replacing(sessions_dir / fmt::format("{}{}", *earlier, suffix),
                                   sessions_dir / fmt::format("{}{}", own, suffix));
    // The paths of the first scan are stale after the moves. If none succeeded, `own` stays empty
    // and the answer falls back to `others`.
    found = scan(sessions_dir, key, own, std::nullopt);
  }
  return found.own.path ? found.own.path : found.others.path;
}

Result<void> promote_auto_state(const fs::path& candidate, const AutoStatePaths& paths) {
  std::error_code ec;
  // The link itself is examined, not its target, so a dangling link is rotated away as well.
  if (fs::exists(fs::symlink_status(paths.final_file, ec))) {
    fs::remove(paths.previous, ec);
    if (fs::rename(paths.final_file, paths.previous, ec); ec)
      return fail(fmt::format("Failed to rotate previous state {} to {}: {}", paths.final_file.string(),
                              paths.previous.string(), ec.message()));
  }
  // This error has its own variable because the calls below overwrite `ec`, while the failure
  // message needs the reason of this rename.
  std::error_code moved;
  fs::rename(candidate, paths.final_file, moved);
  const bool has_previous = fs::exists(fs::symlink_status(paths.previous, ec));
  if (!moved) {
    // This also clears a previous generation left by an earlier interrupted save, when there was
    // no final file to rotate this time.
    if (has_previous) fs::remove(paths.previous, ec);
    return {};
  }
  if (has_previous && !fs::exists(fs::symlink_status(paths.final_file, ec)))
    fs::rename(paths.previous, paths.final_file, ec);
  return fail(fmt::format("Failed to promote state {} to {}: {}", candidate.string(), paths.final_file.string(),
                          moved.message()));
}

// The strings and sets are taken by value, so the coroutine owns them across its suspensions;
// `client` and `databases` are references and must outlive it.
boost::asio::awaitable<Result<state::SavedState>> save_auto_state_transactional_for_namespace(
    cdp::CdpClient& client, std::string page_session, std::string restore_key, std::string session_name,
    std::optional<std::string> ns, std::set<std::string> visited_origins, std::set<std::string> changed_origins,
    const std::map<std::string, Json>& databases) {
  if (!validation::is_valid_session_name(restore_key)) co_return fail(validation::session_name_error(restore_key));
  const std::optional<std::string_view> ns_view = ns ? std::optional<std::string_view>(*ns) : std::nullopt;
  auto dir = state::ensure_sessions_dir_for_namespace(ns_view);
  if (!dir)
    co_return fail(fmt::format("Failed to create state directory {}: {}",
                               state::path_text(state::get_sessions_dir_for_namespace(ns_view)), dir.error()));
  auto tmp = connection::ensure_private_dirs(*dir, {".tmp"});
  if (!tmp)
    co_return fail(fmt::format("Failed to create temporary state directory {}: {}", state::path_text(*dir / ".tmp"),
                               tmp.error()));
  // Candidates of killed saves hold whole copies of the state.
  connection::remove_orphaned_temporaries(*tmp, [](std::string_view name) -> std::optional<pid_t> {
    // The last mark counts, because a key may contain the same text:
    // "a-candidate-b-s-candidate-12.json" hands "12.json" to `pid_prefix`.
    const auto at = name.rfind(kCandidateMark);
    if (at == std::string_view::npos) return std::nullopt;
    return connection::pid_prefix(name.substr(at + kCandidateMark.size()), ".json");
  });
  const AutoStatePaths paths = auto_state_paths(*dir, restore_key, session_name,
                                                state::encryption_key().has_value(), ::getpid());
  // With the file being replaced at hand, only the origins that can have
  // changed are read; the others keep their records from it.
  std::optional<state::StorageState> replaced;
  // The name depends on whether an encryption key is set now. If only a plain file exists and
  // encryption has since been turned on, nothing is read here and all visited origins are
  // captured.
  if (auto text = state::read_state_json(state::path_text(paths.final_file)))
    if (auto document = state::state_from_text(*text)) replaced = std::move(*document);
  auto capturing = state::capture_state(client, std::move(page_session),
                                        replaced ? std::move(changed_origins) : std::move(visited_origins),
                                        databases);
  auto captured = co_await std::move(capturing);
  if (!captured) co_return fail(std::move(captured.error()));
  // With A, B and C in the old file and only B changed and read, A and C are copied over and B
  // stays fresh. Had B not been readable, its old record would be copied too. An origin in `read`
  // is not copied even if it has no new record, so old data does not come back.
  if (replaced)
    for (auto& record : replaced->origins)
      if (!captured->read.contains(record.origin) &&
          std::ranges::find(captured->document.origins, record.origin, &state::OriginStorage::origin) ==
              captured->document.origins.end()) {
        captured->read.insert(record.origin);  // one record per origin
        captured->document.origins.push_back(std::move(record));
      }
  // The steps below use the returned path rather than `paths.candidate`, since the written name
  // may carry ".enc".
  auto written = state::write_state(captured->document, paths.candidate.string());
  if (!written) co_return fail(std::move(written.error()));
  // The check comes before promotion, so a bad candidate never touches the final file.
  if (auto valid = state::validate_state_file(*written); !valid) {
    std::error_code ignored;
    fs::remove(*written, ignored);
    co_return fail(std::move(valid.error()));
  }
  if (auto promoted = promote_auto_state(*written, paths); !promoted) co_return fail(std::move(promoted.error()));
  co_return state::SavedState{state::path_text(paths.final_file), std::move(captured->skipped)};
}

}  // namespace corvane::actions
