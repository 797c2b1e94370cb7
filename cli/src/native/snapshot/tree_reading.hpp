#pragma once
// The snapshot tree read from an accessibility tree reply record by record:
// of each record only what the tree shows is kept (a name, an interned role,
// the few properties read, id keys), so a reply of tens of thousands of nodes
// never exists as a list of records or a generic value beside its text.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cli/src/native/cdp/types.hpp"
#include "cli/src/native/snapshot/tree.hpp"
#include "cli/src/util/json.hpp"

namespace corvane::snapshot {

// Builds the tree from records given one at a time; `finish` gives what
// build_tree gives for the same records.
class TreeBuilder {
 public:
  TreeBuilder();
  TreeBuilder(TreeBuilder&&) noexcept;
  TreeBuilder& operator=(TreeBuilder&&) noexcept;
  ~TreeBuilder();

  void reserve(std::size_t records);
  // Takes the record's texts over.
  void add(cdp::AXNode&& ax);
  // A node computed in the page, as the export's record of it would be
  // added: an empty role for an ignored node, each state 0 (none), 1
  // (false) or 2 (true), and no level, value or checked state where 0 or
  // empty. Its id and its children's are their plain decimal numbers.
  struct ComputedNode {
    std::uint64_t id = 0;
    std::span<const std::uint64_t> children;
    std::string_view role;
    std::string name;
    std::string value;
    std::string checked;
    std::int64_t level = 0;
    std::uint8_t expanded = 0, selected = 0, disabled = 0, required = 0;
    std::optional<std::int64_t> backend_node_id;
  };
  void add(ComputedNode&& node);
  std::size_t size() const;
  SnapshotTree finish() &&;

  // The `nodes` list of a reply read from text record by record, accepting
  // and refusing what reading it as a list of AXNode records would.
  bool read_text(json::TextReader& reader);

 private:
  struct Entry;
  struct Extra;
  std::uint64_t key_of(std::string_view id);
  std::uint32_t role_of(std::string role);
  std::vector<Entry> entries_;
  std::vector<std::uint64_t> child_keys_;
  std::vector<std::string> roles_;
  std::unordered_map<std::string, std::uint32_t> role_index_;
  std::unordered_map<std::string, std::uint64_t> other_keys_;  // ids that are no plain decimal number
};

// Reply of Accessibility.getFullAXTree read straight into a TreeBuilder while
// the client routes the frame. Reads and fails as GetFullAXTreeResult.
struct AXTreeReply {
  TreeBuilder nodes;

  static Result<TreeBuilder> nodes_from_json(const json::Json& value);
  static bool nodes_from_text(json::TextReader& reader, TreeBuilder& out) { return out.read_text(reader); }
  static constexpr auto json_record() {
    return json::record("GetFullAXTreeResult",
                        json::field("nodes", &AXTreeReply::nodes, json::read_with<&nodes_from_json, &nodes_from_text>));
  }
};

}  // namespace corvane::snapshot
