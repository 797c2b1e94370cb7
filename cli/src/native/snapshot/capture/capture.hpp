#pragma once
// One accessibility snapshot of a page (or of one frame of it) as text: the
// browser's full accessibility tree (or, for the main document without a
// selector, that tree or its referenced nodes computed in the page:
// page_tree.hpp), read once into records, built into the snapshot tree,
// given element references (entered in the engine's reference table) and
// rendered in one pass each; the documents of embedded frames are captured
// in turn and spliced under their frame's line at the position recorded
// while rendering.

#include <atomic>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "cli/src/native/snapshot/cursor_element.hpp"
#include "cli/src/native/snapshot/options.hpp"
#include "cli/src/native/snapshot/ref_map.hpp"
#include "cli/src/native/snapshot/render.hpp"
#include "cli/src/native/snapshot/tree.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::cdp {
class CdpClient;
}

namespace corvane::snapshot {

// frame id -> protocol session of an attached out-of-process frame.
using IframeSessions = std::map<std::string, std::string>;

// Captures the page of `session_id`, or its frame `frame_id` (and the frames
// that frame embeds, one level down). Fails with the protocol failure of the
// enables or of the tree, "Frame execution context detached: {}", or one of
// the selector messages ("Invalid selector '{}': {}", "Selector '{}' did not
// match any element", "Could not resolve DOM node for selector '{}'", "Could
// not resolve backendNodeId for selector '{}'", "No accessibility node found
// for selector '{}'"). A frame that cannot be captured is left out with a
// warning on standard error.
boost::asio::awaitable<Result<std::string>> take_snapshot(std::shared_ptr<cdp::CdpClient> client,
                                                          std::string session_id, const SnapshotOptions& options,
                                                          RefMap& ref_map, std::optional<std::string> frame_id,
                                                          const IframeSessions& iframe_sessions);

// Gives references to the nodes that qualify (interactive roles, named
// content roles, cursor-interactive elements), in node order, reusing a
// node's durable reference when `durable`; repeated role and name pairs get
// their occurrence as `nth`. Advances the table's counter.
void assign_references(std::vector<TreeNode>& nodes, const CursorElements& cursor, RefMap& ref_map,
                       std::string_view page_session_id, const std::optional<std::string>& frame_id, bool durable);

// The nodes in `scope` whose parent is absent or outside it, in node order;
// a node of no element is in the scope of the nearest node above it that
// has one.
std::vector<std::size_t> scoped_roots(const std::vector<TreeNode>& nodes,
                                      const std::unordered_set<std::int64_t>& scope);

// A frame's text and the line it goes under.
struct FrameBlock {
  FrameLine line;
  std::string text;
};

// Inserts every block's lines after its frame line, two spaces deeper than
// that line. Blocks may come in any order.
std::string splice_frames(const std::string& text, std::vector<FrameBlock> blocks);

// Whether a frame's text says nothing: "", "(empty page)" or "(no
// interactive elements)".
bool is_placeholder_text(std::string_view text);

// Whether captures read the tree's reply whole, as a generic value, instead
// of record by record (off). The tests compare both readings with it.
std::atomic<bool>& whole_ax_tree_reading();

}  // namespace corvane::snapshot
