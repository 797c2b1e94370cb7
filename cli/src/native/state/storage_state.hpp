#pragma once
// The storage-state document: the browser's cookies and, per origin, the
// entries of localStorage and sessionStorage. State files hold it as JSON,
// written in field order and pretty printed; reading accepts each record as
// an object or as an array of its fields, ignores unknown keys (but an
// origin's `indexedDB`, which it keeps) and fails with the JSON reader's
// texts and positions. A partitioned cookie's key is
// written as Playwright writes it and read in that form or the browser's
// (`cookies::read_partition_key`), so that each tool loads the other's files.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/src/native/cookies/cookie.hpp"
#include "cli/src/util/json.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::state {

using json::Json;

struct StorageEntry {
  std::string name;
  std::string value;

  static constexpr auto json_record() {
    return json::record("StorageEntry", json::field("name", &StorageEntry::name),
                        json::field("value", &StorageEntry::value));
  }
  friend bool operator==(const StorageEntry&, const StorageEntry&) = default;
};

struct OriginStorage {
  std::string origin;  // as `location.origin` reports it
  std::vector<StorageEntry> localStorage;
  std::optional<std::vector<StorageEntry>> sessionStorage;  // missing reads as none; written as []
  // The origin's databases as Playwright's files hold them, kept as read and
  // written back after `sessionStorage` when present. Not one of the
  // record's members, so that the array form keeps its three.
  std::optional<Json> indexedDB;

  static constexpr auto json_record() {
    using R = OriginStorage;
    return json::record("OriginStorage", json::field("origin", &R::origin),
                        json::field("localStorage", &R::localStorage),
                        json::field("sessionStorage", &R::sessionStorage));
  }
  const std::vector<StorageEntry>& session_entries() const;
  bool empty() const { return localStorage.empty() && session_entries().empty(); }
};

struct StorageState {
  std::vector<cookies::Cookie> cookies;
  std::vector<OriginStorage> origins;

  static constexpr auto json_record() {
    return json::record("StorageState", json::field("cookies", &StorageState::cookies),
                        json::field("origins", &StorageState::origins));
  }
};

// The file text: fields in order, two spaces per level, no final newline.
std::string to_state_text(const StorageState& state);
// The document as a generic value (keys sorted), as the state display shows it.
Json to_state_json(const StorageState& state);
// The reader's failure texts end with " at line {} column {}".
Result<StorageState> state_from_text(std::string_view text);

}  // namespace corvane::state
