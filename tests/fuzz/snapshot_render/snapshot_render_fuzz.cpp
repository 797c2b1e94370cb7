// Hostile accessibility trees through the snapshot tree build, render and
// compaction. Input: the result object of Accessibility.getFullAXTree. Every
// node with an odd backend id gets a reference, so referenced and
// interactive rendering are both reached. Checked: every line of the text is
// one printed node ("- " after an even indent), whatever the page wrote.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cli/src/native/snapshot/render.hpp"
#include "cli/src/util/json.hpp"

namespace {

using namespace corvane;

void check_lines(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) std::abort();  // every line ends with a line feed
    std::string_view line = text.substr(start, end - start);
    std::size_t indent = line.find_first_not_of(' ');
    if (indent == std::string_view::npos || indent % 2 != 0 || line.substr(indent, 2) != "- ") std::abort();
    start = end + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto result = json::from_text<cdp::GetFullAXTreeResult>(input);
  if (!result) return 0;
  auto tree = snapshot::build_tree(result->nodes);
  std::size_t next = 1;
  for (auto& node : tree.nodes) {
    if (node.backend_node_id && *node.backend_node_id % 2 != 0) {
      node.ref_id = "e" + std::to_string(next++);
      node.has_ref = true;
      if (*node.backend_node_id % 3 == 0)
        node.cursor_info = snapshot::CursorElementInfo{"clickable", {"onclick"}, node.name, {}, {}};
      if (*node.backend_node_id % 5 == 0) node.url = node.name;
    }
  }
  for (bool interactive : {false, true}) {
    snapshot::SnapshotOptions options;
    options.interactive = interactive;
    if (size % 2) options.max_depth = size % 7;
    auto text = snapshot::render_snapshot(tree, options);
    check_lines(text);
    auto compacted = snapshot::compact_tree(text, interactive);
    if (!compacted.empty() && compacted != "(no interactive elements)") check_lines(compacted + "\n");
    if (!tree.roots.empty()) {
      std::string one;
      snapshot::render_tree(tree.nodes, tree.roots.back(), 1, one, options);
      check_lines(one);
    }
  }
  return 0;
}
