/*
 * Moves cookies, per-origin storage and database contents between a live browser and a state file.
 * For a save, capture_state gathers one document, write_state serializes and optionally encrypts
 * it, and save_state_for_namespace runs the two, settling the path in between. For a load,
 * load_state parses the file, sets the cookies and hands the origins to write_origin_storage.
 * Databases are not read from the browser here: a load returns them in its result, and the caller
 * passes such a map to later saves.
 */
#include "cli/src/native/state/save_load.hpp"

#include <fmt/format.h>

#include "cli/src/native/cdp/client.hpp"
#include "cli/src/native/cdp/types.hpp"
#include "cli/src/native/cookies/cookies.hpp"
#include "cli/src/native/state/origin_storage.hpp"
#include "cli/src/native/state/origin_writes.hpp"
#include "cli/src/native/state/state_files.hpp"
#include "cli/src/util/url.hpp"
#include "cli/src/validation/session_name.hpp"

namespace corvane::state {

using boost::asio::awaitable;

namespace {

// The origins of the visited set and the page's frames, as a set.
awaitable<std::set<std::string>> origins_to_read(cdp::CdpClient& client, const std::string& session,
                                                 std::set<std::string> origins) {
  auto op = client.send_command("Page.getFrameTree", std::nullopt, session);
  auto tree = co_await std::move(op);
  // A frame tree that cannot be had is no error: the origins passed in come back alone and the
  // capture goes on with those.
  if (tree)
    if (const Json* root = json::member(*tree, "frameTree")) collect_frame_origins(*root, origins);
  co_return origins;
}

Result<std::string> default_state_path(const std::optional<std::string>& restore_key, const std::string& session_name,
                                       const std::optional<std::string>& ns) {
  const std::string key = restore_key.value_or("default");
  // Checked before the key becomes part of a file name or any directory is touched.
  if (!validation::is_valid_session_name(key)) return fail(validation::session_name_error(key));
  const std::string name = state_file_stem(key, session_name) + ".json";
  auto dir = ensure_sessions_dir_for_namespace(ns);
  if (!dir) {
    // Without a directory there is no real path to name, so the message gives the one the file
    // would have had, in the same form as write_state's.
    auto planned = path_text(get_sessions_dir_for_namespace(ns) / name);
    return fail(fmt::format("Failed to write state to {}: {}", planned, dir.error()));
  }
  return path_text(*dir / name);
}

// Each origin's kept `indexedDB` member on its record, or on one of its own.
void add_databases(std::vector<OriginStorage>& records, const std::map<std::string, Json>& databases) {
  // Origins are matched as exact text, so the map's keys must be serialized as the records are, or
  // an origin ends up with two records. With a record for A and databases for A and B, A's member
  // is replaced and B gets a new record without entries.
  for (const auto& [origin, kept] : databases) {
    auto record = std::ranges::find(records, origin, &OriginStorage::origin);
    if (record == records.end()) records.push_back(OriginStorage{origin, {}, {}, kept});
    else record->indexedDB = kept;
  }
}

}  // namespace

awaitable<Result<CapturedState>> capture_state(cdp::CdpClient& client, std::string page_session,
                                               std::set<std::string> origins,
                                               const std::map<std::string, Json>& databases) {
  auto getting = client.send_command("Network.getAllCookies", std::nullopt, page_session);
  auto reply = co_await std::move(getting);
  if (!reply) co_return fail(std::move(reply.error()));
  CapturedState captured{{cookies::cookies_from_reply(*reply), {}}, {}, {}};

  auto listing = origins_to_read(client, page_session, std::move(origins));
  origins = co_await std::move(listing);
  auto reading = eval_origin_storage(client, page_session, storage_script());
  if (auto own = co_await std::move(reading)) {
    // The page's own origin is done, so the temporary target must not read it again and add a
    // second record. Had this read failed, the origin would stay in the set if it was there and be
    // tried with the others.
    origins.erase(own->origin);
    captured.read.insert(own->origin);
    // An origin without entries gets no record but still counts as read, which tells it apart from
    // one that could not be read.
    if (!own->empty()) captured.document.origins.push_back(std::move(*own));
  }
  if (origins.empty()) {
    add_databases(captured.document.origins, databases);
    co_return captured;
  }
  std::vector<std::string> others(origins.begin(), origins.end());
  auto collecting = collect_storage_via_temp_target(client, others, storage_script());
  auto collected = co_await std::move(collecting);
  // Losing the temporary target costs only the other origins: the cookies and the page's own
  // storage are still returned as a success.
  if (!collected) {
    captured.skipped = std::move(others);
    add_databases(captured.document.origins, databases);
    co_return captured;
  }
  captured.skipped = std::move(collected->skipped);
  // Whatever was not skipped was read, even if no record came back for it: of A, B and C with B
  // skipped, A and C are added.
  for (const auto& origin : others) captured.read.insert(origin);
  for (const auto& origin : captured.skipped) captured.read.erase(origin);
  for (auto& record : collected->records) captured.document.origins.push_back(std::move(record));
  add_databases(captured.document.origins, databases);
  co_return captured;
}

Result<std::string> write_state(const StorageState& document, std::string path) {
  std::string text = to_state_text(document);
  if (auto key = encryption_key()) {
    auto sealed = encrypt_data(text, *key);
    if (!sealed) return fail(std::move(sealed.error()));
    text = std::move(*sealed);
    // Only the path with the suffix is written and returned, so "s.json" becomes "s.json.enc" and
    // callers must use the result, not the path they passed.
    path += ".enc";
  }
  if (auto written = write_state_file(path, text); !written)
    return fail(fmt::format("Failed to write state to {}: {}", path, written.error()));
  return path;
}

awaitable<Result<SavedState>> save_state_for_namespace(cdp::CdpClient& client, std::string page_session,
                                                       std::set<std::string> visited_origins,
                                                       std::optional<std::string> output_path,
                                                       std::optional<std::string> restore_key,
                                                       std::string session_name, std::optional<std::string> ns,
                                                       const std::map<std::string, Json>& databases) {
  auto capturing = capture_state(client, std::move(page_session), std::move(visited_origins), databases);
  auto captured = co_await std::move(capturing);
  if (!captured) co_return fail(std::move(captured.error()));
  std::string path;
  if (output_path) {
    path = std::move(*output_path);
  } else {
    // Reached only without an explicit path, so the restore key is not checked when one is given.
    auto planned = default_state_path(restore_key, session_name, ns);
    if (!planned) co_return fail(std::move(planned.error()));
    path = std::move(*planned);
  }
  auto written = write_state(captured->document, std::move(path));
  if (!written) co_return fail(std::move(written.error()));
  co_return SavedState{std::move(*written), std::move(captured->skipped)};
}

awaitable<Result<WrittenOrigins>> load_state(std::shared_ptr<cdp::CdpClient> client, std::string page_session,
                                             std::string path, std::uint64_t time_given_ms) {
  auto text = read_state_json(path);
  if (!text) co_return fail(std::move(text.error()));
  // The whole file is parsed before the first browser command, so an unreadable or invalid one
  // leaves the browser as it was.
  auto document = state_from_text(*text);
  if (!document) co_return fail(fmt::format("Invalid state file: {}", document.error()));

  if (!document->cookies.empty()) {
    std::vector<Json> list;
    list.reserve(document->cookies.size());
    for (const auto& cookie : document->cookies) list.push_back(cookies::cookie_param(cookie));
    auto setting = cookies::set_cookies(*client, page_session, std::move(list), std::nullopt);
    if (auto set = co_await std::move(setting); !set) co_return fail(std::move(set.error()));
  }

  // The origins are passed by reference, so the document has to stay alive in this coroutine until
  // the write is done. The time limit covers this step alone, not the cookies.
  auto writing = write_origin_storage(std::move(client), std::move(page_session), document->origins, time_given_ms);
  auto written = co_await std::move(writing);
  if (!written) co_return written;
  // Goes through the document's origins, not the written ones, so databases of a skipped origin
  // are kept for later saves too. Origins that do not parse or serialize to "null" have no usable
  // key and are left out; if two records share an origin, the later one wins.
  for (const auto& record : document->origins)
    if (auto parsed = url::parse(origin_root(record.origin)); parsed && record.indexedDB)
      if (std::string origin = url::origin(*parsed); origin != "null") written->indexed_db[origin] = *record.indexedDB;
  co_return written;
}

}  // namespace corvane::state
