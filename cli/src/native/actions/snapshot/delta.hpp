#pragma once
// Snapshot answers against a stored revision: the tab's last delta-mode
// snapshot, and the answer of a new one as "unchanged", a "delta" (the
// reference changes and one hunk of lines) or "full".

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cli/src/native/snapshot/ref_map.hpp"
#include "cli/src/util/json.hpp"

namespace corvane::actions {

using Json = json::Json;

struct SnapshotRevision {
  std::string origin;
  std::string options;  // the options key
  std::string tree;
  std::uint64_t revision = 0;
  Json refs;  // id -> {name, role}
};

// Page session id -> its stored revision; at most kSnapshotRevisionLimit.
using SnapshotRevisions = std::map<std::string, SnapshotRevision>;
inline constexpr std::size_t kSnapshotRevisionLimit = 32;

// {"compact","depth","interactive","selector","urls"} as compact JSON.
std::string snapshot_options_key(bool compact, std::optional<std::uint64_t> depth, bool interactive,
                                 const std::optional<std::string>& selector, bool urls);

// The references object of the table's active references: id -> {name, role}.
Json references_object(const snapshot::RefMap& refs);

// The ids of `before` missing from `after`, as "@{}", by reference number.
std::vector<std::string> removed_refs(const std::set<std::string>& before, const std::set<std::string>& after);

// The one hunk that turns the old lines into the new: {startLine,
// deleteCount, lines}.
Json tree_hunk(std::string_view old_text, std::string_view new_text);

// {snapshot, origin} of a delta-mode answer against the stored revision.
Json snapshot_delta_response(const SnapshotRevision& stored, std::uint64_t revision, const std::string& tree,
                             const Json& refs, const std::string& origin);

// The "full" snapshot object.
Json full_snapshot(std::uint64_t revision, const std::string& tree, const Json& refs);

// Stores the revision under the session, first evicting the lowest
// revision when the store is full and holds nothing for the session.
void store_revision(SnapshotRevisions& store, const std::string& session_id, SnapshotRevision revision);

}  // namespace corvane::actions
