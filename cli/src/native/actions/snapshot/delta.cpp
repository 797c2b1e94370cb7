/*
 * Compares a new snapshot with the stored one and picks the answer: "unchanged" for an equal tree,
 * a delta when it is clearly shorter than the tree, else the full snapshot. A delta lists
 * reference changes by id and describes the tree's change as one run of replaced lines. The
 * revision to compare with comes from a bounded store keyed by session, which the caller passes
 * in.
 */
#include "cli/src/native/actions/snapshot/delta.hpp"

#include <algorithm>

namespace corvane::actions {
namespace {

// The lines are views, so `text` must outlive them. A final line break yields an empty last line,
// and empty text yields one empty line: "a\nb\n" gives "a", "b" and "".
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::size_t start = 0;;) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

const Json* field_of(const Json& entry, std::string_view field) { return json::member(entry, field); }

}  // namespace

std::string snapshot_options_key(bool compact, std::optional<std::uint64_t> depth, bool interactive,
                                 const std::optional<std::string>& selector, bool urls) {
  // Unset options are written as null, so no depth and depth 0 give different keys.
  Json key{{"compact", compact},
           {"depth", depth ? Json(*depth) : Json(nullptr)},
           {"interactive", interactive},
           {"selector", selector ? Json(*selector) : Json(nullptr)},
           {"urls", urls}};
  return json::dump(key);
}

Json references_object(const snapshot::RefMap& refs) {
  Json object = Json::object();
  // The table keeps its ids in the object's order: each goes in at the end.
  auto& members = object.get_ref<Json::object_t&>();
  for (const auto& [id, entry] : refs.entries())
    members.emplace_hint(members.end(), id, Json{{"name", entry.name}, {"role", entry.role}});
  return object;
}

std::vector<std::string> removed_refs(const std::set<std::string>& before, const std::set<std::string>& after) {
  std::vector<std::string> removed;
  for (const auto& id : before)
    if (!after.contains(id)) removed.push_back(id);
  // The set yields ids in text order, where "10" comes before "2"; sorting by the reference's key
  // restores the numeric order. The "@" is added afterwards, so the key is taken from the bare id.
  std::ranges::stable_sort(removed, {}, [](const std::string& id) { return snapshot::ref_sort_key(id); });
  for (auto& id : removed) id = "@" + id;
  return removed;
}

// Trims the common lines at both ends and reports what lies between. From "a\nb\nc" to
// "a\nx\ny\nc", one line matches at the front (k = 1) and one at the back (j = 1), giving
// startLine 1, counted from 0, deleteCount 3 - 1 - 1 = 1, and the lines "x" and "y".
Json tree_hunk(std::string_view old_text, std::string_view new_text) {
  const auto before = split_lines(old_text);
  const auto after = split_lines(new_text);
  std::size_t k = 0;
  while (k < before.size() && k < after.size() && before[k] == after[k]) ++k;
  std::size_t j = 0;
  // The bounds leave out the k lines already matched, so no line is counted at both ends. From
  // "a\na" to "a", k is 1 and j stays 0, and deleteCount is 2 - 1 - 0 = 1; without the bounds the
  // subtraction could wrap below zero.
  while (j < before.size() - k && j < after.size() - k && before[before.size() - 1 - j] == after[after.size() - 1 - j])
    ++j;
  Json lines = Json::array();
  for (std::size_t i = k; i < after.size() - j; ++i) lines.push_back(std::string(after[i]));
  return Json{{"startLine", k}, {"deleteCount", before.size() - k - j}, {"lines", std::move(lines)}};
}

Json full_snapshot(std::uint64_t revision, const std::string& tree, const Json& refs) {
  return Json{{"kind", "full"}, {"revision", revision}, {"tree", tree}, {"refs", refs}};
}

Json snapshot_delta_response(const SnapshotRevision& stored, std::uint64_t revision, const std::string& tree,
                             const Json& refs, const std::string& origin) {
  if (tree == stored.tree)
    return Json{{"origin", origin},
                {"snapshot", Json{{"kind", "unchanged"}, {"baseRevision", stored.revision}, {"revision", revision}}}};
  Json changes = Json::array();
  // Stands in for references that are not an object, which then count as none. It is a named
  // object because the two references below may be bound to it.
  const Json empty = Json::object();
  const Json& old_refs = stored.refs.is_object() ? stored.refs : empty;
  const Json& new_refs = refs.is_object() ? refs : empty;
  for (const auto& [id, old_entry] : old_refs.items()) {
    const std::string ref = "@" + id;
    auto now = new_refs.find(id);
    if (now == new_refs.end()) {
      changes.push_back(Json{{"op", "remove"}, {"ref", ref}});
      continue;
    }
    // A reference whose role and name both changed gives two entries, one for each field. A field
    // that has disappeared is sent as null.
    for (std::string_view field : {"role", "name"}) {
      const Json* was = field_of(old_entry, field);
      const Json* is = field_of(*now, field);
      if (!was && !is) continue;
      if (was && is && *was == *is) continue;
      changes.push_back(Json{{"op", "replace"}, {"ref", ref}, {"field", field}, {"value", is ? *is : Json(nullptr)}});
    }
  }
  for (const auto& [id, entry] : new_refs.items())
    if (!old_refs.contains(id)) changes.push_back(Json{{"op", "add"}, {"ref", "@" + id}, {"node", entry}});
  Json delta{{"kind", "delta"},
             {"baseRevision", stored.revision},
             {"revision", revision},
             {"changes", std::move(changes)},
             {"treeChange", tree_hunk(stored.tree, tree)}};
  // The delta must be shorter than seven tenths of the tree text: for a tree of 1000 bytes, 699
  // pass and 700 do not. The references that a full answer also carries are not counted.
  const bool small = json::dump(delta).size() < tree.size() * 7 / 10;
  return Json{{"origin", origin}, {"snapshot", small ? std::move(delta) : full_snapshot(revision, tree, refs)}};
}

void store_revision(SnapshotRevisions& store, const std::string& session_id, SnapshotRevision revision) {
  // A session already in the store replaces its own entry, so it evicts nobody even when the store
  // is full. For a new one, the size check also ensures that there is a lowest entry to erase.
  if (store.size() >= kSnapshotRevisionLimit && !store.contains(session_id)) {
    auto lowest = std::ranges::min_element(store, {}, [](const auto& item) { return item.second.revision; });
    store.erase(lowest);
  }
  store.insert_or_assign(session_id, std::move(revision));
}

}  // namespace corvane::actions
