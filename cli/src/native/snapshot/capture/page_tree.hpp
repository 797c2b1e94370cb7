#pragma once
// The snapshot tree computed in the page: a script of our own walks the
// document, in an isolated world of its own, and answers from one
// evaluation the records of the tree's nodes (or only of those that can get
// references, for an interactive snapshot), nested as the browser's
// accessibility tree nests them. The world keeps the backend node ids of the
// elements it has referenced before; one document snapshot maps the marks
// of the others to ids, and where none is new a document search, counting
// nodes, shows that no closed shadow root needs the snapshot's look. A name
// the script cannot compute is the browser's for that node, and a block it
// cannot model the browser's subtree of that block, spliced in at its place.
// Where the script declines a document (it models a plain subset exactly),
// or the document holds a closed shadow root it cannot see, the capture
// reads the browser's exported tree instead; both give the same text.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "cli/src/native/snapshot/options.hpp"
#include "cli/src/native/snapshot/tree_reading.hpp"
#include "cli/src/util/json.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::cdp {
class CdpClient;
}

namespace corvane::snapshot {

inline constexpr std::string_view kPageTreeMarker = "data-__cv-at";
// The isolated world the walk runs in: one per document, kept while it lives.
inline constexpr std::string_view kPageTreeWorld = "corvane page tree";

// Whether a capture under `options` of a page's main document computes its
// tree in the page: any capture but a selector's.
bool takes_page_route(const SnapshotOptions& options, const std::optional<std::string>& frame_id);

// Whether a capture of the session's document (`full`, or interactive)
// skips the walk: for the next seven captures of a kind whose last walk the
// document declined (the export gives the same text), then the walk is
// tried again, since the document may have changed. Counts the skip.
bool skips_declined_walk(const cdp::CdpClient& client, const std::string& session, bool full);
// Notes whether the walk took the document of the session's world.
void note_walk_verdict(const cdp::CdpClient& client, const std::string& session, bool full, bool taken);

// The tree the page computed, or nothing where it declined, an answer
// failed or a mark went astray; `cleaned`: the removal of the walk's marks,
// nothing where that is left to the caller. With a tree, `cursor` maps the
// index of each cursor scan mark the walk met to its element's backend node
// id, so the scan's marks need no reading back.
struct PageTree {
  std::optional<TreeBuilder> built;
  std::optional<Result<json::Json>> cleaned;
  std::vector<std::pair<std::size_t, std::int64_t>> cursor;
};

// The walk's world on `session`, where the browser has announced one: it
// is only ever made in main frames, so it is the main frame's. Beside it,
// the default context of that frame, where announced.
struct PageTreeWorld {
  std::int64_t world = 0;
  std::optional<std::int64_t> document;
};
std::optional<PageTreeWorld> known_page_tree_world(const cdp::CdpClient& client, const std::string& session);

// Runs the walk on `session` in its world of the main frame `frame_id`,
// marking with `token`; the cursor scan's marks (`cursor_token`) are read by
// the script, so it is sent after that scan. `full`: every node of the tree,
// else only those that can get references. The document search goes right
// behind the walk's call, and runs while its answer is read; the document
// snapshot is taken only once the walk's answer accepts the document and
// leaves ids to find or a node count the search does not confirm.
boost::asio::awaitable<PageTree> compute_page_tree(std::shared_ptr<cdp::CdpClient> client, std::string session,
                                                   std::string frame_id, std::string token,
                                                   std::string cursor_token, bool full);
// The same in the known world `context`: the listener lookup and the links'
// listening go out at once (so that a scan started right behind them still
// goes ahead of the walk, which waits for their answers); nothing where the
// world could not be reached (its document has gone).
boost::asio::awaitable<std::optional<PageTree>> compute_page_tree_in(std::shared_ptr<cdp::CdpClient> client,
                                                                     std::string session, std::int64_t context,
                                                                     std::string token, std::string cursor_token,
                                                                     bool full);

// Removes the walk's marks (`token`) from the document.
boost::asio::awaitable<Result<json::Json>> clean_page_tree_marks(std::shared_ptr<cdp::CdpClient> client,
                                                                 std::string session, std::string token);

// Whether captures read the browser's exported tree for every option (on:
// the in-page route's reference, which the tests compare it with).
std::atomic<bool>& export_tree_reading();

// How many captures have taken the in-page route, how many of those read
// no document snapshot, how many spliced in a subtree of the browser's, and
// how many walks took the styles their world kept, for the tests.
std::atomic<std::size_t>& page_tree_captures();
std::atomic<std::size_t>& page_tree_captures_without_snapshot();
std::atomic<std::size_t>& page_tree_grafted_captures();
std::atomic<std::size_t>& page_tree_walks_on_kept_styles();

}  // namespace corvane::snapshot
