// Hostile accessibility trees through the snapshot tree build, render and
// compaction. Input: the result object of Accessibility.getFullAXTree. Every
// node with an odd backend id gets a reference, so referenced and
// interactive rendering are both reached. Checked: every line of the text is
// one printed node ("- " after an even indent), whatever the page wrote, and
// every recorded frame line ends at a line boundary of the text.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cli/src/native/snapshot/render.hpp"
#include "cli/src/util/json.hpp"
#include "tests/fuzz/fuzz_support.hpp"

namespace {

using namespace corvane;

void check_lines(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    fuzz::expect(end != std::string_view::npos, "a line without a line feed");
    std::string_view line = text.substr(start, end - start);
    std::size_t indent = line.find_first_not_of(' ');
    fuzz::expect(indent != std::string_view::npos && indent % 2 == 0 && line.substr(indent, 2) == "- ",
                 "a line that is not one printed node");
    start = end + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input = fuzz::text_of(data, size);
  auto result = json::from_text<cdp::GetFullAXTreeResult>(input);
  if (!result) return 0;
  auto tree = snapshot::build_tree(result->nodes);
  std::size_t next = 1;
  for (auto& node : tree.nodes) {
    if (node.backend_node_id && *node.backend_node_id % 2 != 0) {
      node.ref_id = "e" + std::to_string(next++);
      node.has_ref = true;
      if (*node.backend_node_id % 3 == 0)
        node.cursor_info = std::make_shared<const snapshot::CursorElementInfo>(
            snapshot::CursorElementInfo{"clickable", {"onclick"}, node.name, {}, {}});
      if (*node.backend_node_id % 5 == 0) node.url = node.name;
    }
  }
  for (bool interactive : {false, true}) {
    snapshot::SnapshotOptions options;
    options.interactive = interactive;
    if (size % 2) options.max_depth = size % 7;
    std::vector<snapshot::FrameLine> frames;
    auto text = snapshot::render_snapshot(tree.nodes, tree.roots, options, &frames);
    check_lines(text);
    for (const auto& frame : frames) {
      fuzz::expect(frame.end <= text.size() && frame.end > 0 && text[frame.end - 1] == '\n',
                   "a frame line that does not end at a line feed");
      std::size_t before = frame.end >= 2 ? text.rfind('\n', frame.end - 2) : std::string::npos;
      std::size_t start = before == std::string::npos ? 0 : before + 1;
      fuzz::expect(text.compare(start, frame.depth * 2 + 9, std::string(frame.depth * 2, ' ') + "- Iframe ") == 0,
                   "a frame line that is not the frame's");
    }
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
