#pragma once
// The snapshot tree computed in the page: a script of our own walks the
// document and answers, from one evaluation, the records of the tree's nodes
// (or only of those that can get references, for an interactive snapshot),
// nested as the browser's accessibility tree nests them;
// one document snapshot maps the script's marks to backend node ids. Where
// the script declines a document (it models a plain subset exactly), or the
// document holds a closed shadow root it cannot see, the capture reads the
// browser's exported tree instead; both give the same text.

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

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

// Whether a capture under `options` of a page's main document computes its
// tree in the page: any capture but a selector's.
bool takes_page_route(const SnapshotOptions& options, const std::optional<std::string>& frame_id);

// What the page answered: the script's records, then, when it accepted the
// document, the document snapshot and the marks' clean-up, sent together.
struct PageTreeAnswers {
  Result<json::Json> walked = fail(std::string());
  Result<json::Json> document = fail(std::string());
  // Nothing when the walk declined: the caller cleans the marks up.
  std::optional<Result<json::Json>> cleaned;
};

// Runs the walk on `session`, marking with `token`; the cursor scan's marks
// (`cursor_token`) are read by the script, so it is sent after that scan.
// `full`: every node of the tree, else only those that can get references.
// The document snapshot is taken only once the walk's answer accepts the
// document: on a declined one it would be taken for nothing.
boost::asio::awaitable<PageTreeAnswers> walk_page_tree(std::shared_ptr<cdp::CdpClient> client, std::string session,
                                                       std::string token, std::string cursor_token, bool full);

// Removes the walk's marks (`token`) from the document.
boost::asio::awaitable<Result<json::Json>> clean_page_tree_marks(std::shared_ptr<cdp::CdpClient> client,
                                                                 std::string session, std::string token);

// The records fed into a tree builder, each referenced one with its backend
// node id; nothing when the page declined, a mark is missing or copied, or
// the document holds a closed shadow root.
std::optional<TreeBuilder> page_tree_records(const json::Json& walked, const json::Json& document,
                                             std::string_view token);

// Whether captures read the browser's exported tree for every option (on:
// the in-page route's reference, which the tests compare it with).
std::atomic<bool>& export_tree_reading();

// How many captures have taken the in-page route, for the tests.
std::atomic<std::size_t>& page_tree_captures();

}  // namespace corvane::snapshot
