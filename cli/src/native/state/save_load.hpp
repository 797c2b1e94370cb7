#pragma once
// Saving a live browser's cookies and web storage to a state file, and
// loading a state file back into a browser. Both work on the active page's
// protocol session, which the caller supplies, and keep nothing between calls.
//
//   auto saving = state::save_state_for_namespace(client, page_session, manager.visited_origins,
//                                                 output_path, restore_key, session_name, ns);
//   Result<SavedState> saved = co_await std::move(saving);  // the path, ".enc" when encrypted
//
// The automatic save captures with `capture_state`, keeps the records of the
// origins it did not read from the file it replaces, and writes its
// candidate with `write_state`.

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "cli/src/native/state/origin_writes.hpp"
#include "cli/src/native/state/storage_state.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::cdp {
class CdpClient;
}

namespace corvane::state {

// What a capture read: the document, the origins whose storage was read
// (with entries or without), and those that could not be read.
struct CapturedState {
  StorageState document;
  std::set<std::string> read;
  std::vector<std::string> skipped;
};

// Captures every cookie ("Network.getAllCookies"; one that does not read is
// skipped), the active page's storage and that of `origins` and the page's
// frames (through a temporary target), each origin of `databases` with that
// `indexedDB` member (a record of its own when its storage is empty). Fails
// only with the cookie command's message.
boost::asio::awaitable<Result<CapturedState>> capture_state(cdp::CdpClient& client, std::string page_session,
                                                            std::set<std::string> origins,
                                                            const std::map<std::string, Json>& databases);

// Writes the document to `path`, whole or not at all; with
// CORVANE_ENCRYPTION_KEY set encrypted, ".enc" appended to the path. The
// path written, or "Failed to serialize state: {}", "Failed to write state
// to {}: {}" or an encryption text.
Result<std::string> write_state(const StorageState& document, std::string path);

struct SavedState {
  std::string path;                  // ".enc" appended when encrypted
  std::vector<std::string> skipped;  // origins whose storage could not be read
};

// `capture_state` of the visited origins and the kept databases, written by `write_state` to
// `output_path` exactly as given, else to the file of `restore_key` (or
// "default", which must be a valid session name: "Invalid session name
// ...") under the session in the namespace's sessions directory,
// `state_file_stem` with ".json". Nothing is written on failure.
boost::asio::awaitable<Result<SavedState>> save_state_for_namespace(
    cdp::CdpClient& client, std::string page_session, std::set<std::string> visited_origins,
    std::optional<std::string> output_path, std::optional<std::string> restore_key, std::string session_name,
    std::optional<std::string> ns, const std::map<std::string, Json>& databases);

// Replays a state file: its cookies ("Network.setCookies"), then the entries
// of each origin that has any, written in documents of those origins that
// the engine serves itself (`write_origin_storage`): no request reaches an
// origin, and the tab shows what it showed. What was written and skipped, or
// the reading's texts, "Invalid state file: {}", the message of a failed
// command the write needs, or the write's when `time_given_ms` ran out (what
// came before stays applied).
// For a load that may take as long as its origins need (a launch's).
inline constexpr std::uint64_t kNoTimeLimit = std::numeric_limits<std::uint64_t>::max();
boost::asio::awaitable<Result<WrittenOrigins>> load_state(std::shared_ptr<cdp::CdpClient> client,
                                                          std::string page_session, std::string path,
                                                          std::uint64_t time_given_ms);

}  // namespace corvane::state
