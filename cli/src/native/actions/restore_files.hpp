#pragma once
// The files of the automatic save under a restore key, inside a sessions
// directory: the final file "{stem}.json" (".enc" appended when encrypted),
// its previous generation ("….previous") while a save replaces it, and the
// candidate "{stem}-candidate-{pid}.json" in ".tmp"; the stem is the key's
// and session's own (`state::state_file_stem`: "{key}-{session}" where no
// other pair reads from it).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "cli/src/native/state/save_load.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::cdp { class CdpClient; }

namespace corvane::actions {

struct AutoStatePaths {
  std::filesystem::path final_file;
  std::filesystem::path previous;
  std::filesystem::path candidate;  // as the save is told to write it, before ".enc"
};

AutoStatePaths auto_state_paths(const std::filesystem::path& sessions_dir, std::string_view key,
                                std::string_view session, bool encrypted, std::uint64_t pid);

// The state file a restore under the key loads for the session: the newest
// of the session's own files ("{stem}.json" and ".json.enc"); only when
// neither is there, the newest file of another session of the same key (a
// name whose key `state::state_file_key` tells for certain; the first listed
// wins a tie). A previous generation whose final file is missing (a save cut
// off between its two renames) stands in for it. When the session has no
// own file but files under the pair's earlier name "{key}-{session}", which
// another key's state had too (`state::earlier_state_file_stem`), they are
// moved to the own name first (never over a file) and read there: the first
// of the pairs to look claims them, and the other never reads them. Nothing
// for a key that is no valid session name or a directory that cannot be
// listed.
std::optional<std::filesystem::path> find_auto_state_file(const std::filesystem::path& sessions_dir,
                                                          std::string_view key, std::string_view session);

// Moves a written and checked candidate into place: an existing final file
// becomes the previous generation first and is deleted once the candidate is
// in; when the candidate cannot be moved, the previous file is put back.
Result<void> promote_auto_state(const std::filesystem::path& candidate, const AutoStatePaths& paths);

// The transactional save under the restore key: the sessions directory and
// its ".tmp" made private (candidates of saves whose process is gone
// removed), the state captured and written to the candidate, read back and
// checked (a candidate that fails is deleted), then promoted. When the file
// being replaced reads, only `changed_origins` (and the page's own and its
// frames') are read, and every origin not read, or not readable, keeps its
// record from that file; else every visited origin is read. The final
// path and the origins that could not be read (for the next save to try
// again); the kept `databases` ride on their origins' records, or "Invalid session name ...", "Failed to create state directory
// {}: {}", "Failed to create temporary state directory {}: {}", the save's,
// the check's or the promotion's message.
boost::asio::awaitable<Result<state::SavedState>> save_auto_state_transactional_for_namespace(
    cdp::CdpClient& client, std::string page_session, std::string restore_key, std::string session_name,
    std::optional<std::string> ns, std::set<std::string> visited_origins, std::set<std::string> changed_origins,
    const std::map<std::string, Json>& databases);

}  // namespace corvane::actions
