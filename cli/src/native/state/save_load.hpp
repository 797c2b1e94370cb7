#pragma once
// Saving a live browser's cookies and web storage to a state file, and
// loading a state file back into a browser. Both work on the active page's
// protocol session, which the caller supplies, and keep nothing between calls.
//
//   auto saving = state::save_state_for_namespace(client, page_session, manager.visited_origins,
//                                                 output_path, restore_key, session_name, ns);
//   Result<std::string> written = co_await std::move(saving);  // the path, ".enc" when encrypted
//
// The automatic save writes its candidate by passing that candidate's path as
// `output_path`, then checks it with `validate_state_file` (state_files.hpp).

#include <optional>
#include <set>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "cli/src/util/result.hpp"

namespace corvane::cdp {
class CdpClient;
}

namespace corvane::state {

// Captures every cookie ("Network.getAllCookies"; one that does not read is
// skipped), the active page's storage and that of the visited origins and the
// page's frames (through a temporary target), and writes the document:
// to `output_path` exactly as given, else to "{key}-{session}.json" in the
// namespace's sessions directory (`restore_key` or "default", which must be
// a valid session name). With CORVANE_ENCRYPTION_KEY set the file is
// encrypted and ".enc" appended to its path. The path written, or "Invalid
// session name ...", "Failed to serialize state: {}", "Failed to write state
// to {}: {}", an encryption text or the cookie command's failure; nothing is
// written on failure.
boost::asio::awaitable<Result<std::string>> save_state_for_namespace(
    cdp::CdpClient& client, std::string page_session, std::set<std::string> visited_origins,
    std::optional<std::string> output_path, std::optional<std::string> restore_key, std::string session_name,
    std::optional<std::string> ns);

// Replays a state file: its cookies ("Network.setCookies"), then each origin
// with entries: the page goes to "{origin}/", waits for its load (at least
// 500 ms, at most 5 s) and, when the page's origin is that origin, writes the
// entries; an origin that does not load or lands elsewhere is skipped. The
// page stays at the last origin written. Fails with the reading's texts,
// "Invalid state file: {}", or the failed cookie or navigation command's
// message (what came before stays applied).
boost::asio::awaitable<Result<void>> load_state(cdp::CdpClient& client, std::string page_session, std::string path);

}  // namespace corvane::state
