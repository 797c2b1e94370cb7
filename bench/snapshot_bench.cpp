// Snapshot tree build, render and compaction of a page-sized accessibility
// tree. Arguments are node counts; 79,000 nodes is the tree of a page with
// about 10,000 elements. The fitted complexity should read O(N).

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "cli/src/native/snapshot/render.hpp"

namespace {

using namespace corvane;

// Times the stages that turn accessibility nodes into compacted snapshot text, on a synthetic
// page. page_tree makes a flat vector of nodes joined by string ids, build_tree turns it into a
// tree, references_for marks the interactive nodes, and render_snapshot writes the text that
// compact_tree takes. The single-stage benchmarks prepare their input before the timed loop, so
// only their own stage is measured.
cdp::AXValue text_value(std::string text) { return cdp::AXValue{"computedString", json::Json(std::move(text))}; }

// A page of list items, each a generic wrapper around a link with its text,
// a button, a checkbox with properties and a paragraph; 8 nodes per item,
// some nesting levels deep.
std::vector<cdp::AXNode> page_tree(std::size_t target) {
  std::vector<cdp::AXNode> nodes;
  // Ids count from 1, so the node at index 0 has id "1". The returned reference lasts only until
  // the next add, which may reallocate the vector. childIds is set even for leaves, because link
  // dereferences it unchecked.
  auto add = [&](std::string role, std::string name) -> cdp::AXNode& {
    auto& node = nodes.emplace_back();
    node.nodeId = std::to_string(nodes.size());
    node.role = text_value(std::move(role));
    if (!name.empty()) node.name = text_value(std::move(name));
    node.backendDOMNodeId = static_cast<std::int64_t>(nodes.size());
    node.childIds.emplace();
    return node;
  };
  // Takes zero-based indexes, not ids; both nodes must already have been added.
  auto link = [&](std::size_t parent, std::size_t child) {
    nodes[parent].childIds->push_back(nodes[child].nodeId);
  };
  add("RootWebArea", "Bench");
  add("main", "");
  link(0, 1);
  std::size_t list = 0;
  // The bound counts an item's 8 nodes but not the list node that opens every hundred items, so
  // the result can pass the target by one: a target of 10 gives 2 + 1 + 8 = 11 nodes.
  for (std::size_t item = 0; nodes.size() + 8 <= target; ++item) {
    if (item % 100 == 0) {
      add("list", "");
      list = nodes.size() - 1;
      link(1, list);
    }
    std::string label = "Item " + std::to_string(item % 500);  // repeats, as real pages do
    std::size_t li = nodes.size();
    add("listitem", label);
    link(list, li);
    std::size_t wrapper = nodes.size();
    add("generic", "");
    link(li, wrapper);
    std::size_t a = nodes.size();
    add("link", label);
    link(wrapper, a);
    add("StaticText", label);
    // From here children are linked by their offset from a, so the order of the add calls must
    // match: text 1, button 2, checkbox 3, paragraph 4, its text 5.
    link(a, a + 1);
    add("button", "Buy");
    link(wrapper, a + 2);
    auto& box = add("checkbox", "Pick");
    box.properties = std::vector<cdp::AXProperty>{{"checked", {"tristate", json::Json(item % 2 == 0)}}};
    link(wrapper, a + 3);
    add("paragraph", "");
    link(li, a + 4);
    add("StaticText", "A line of text that describes the item\u00A0in some detail.");
    link(a + 4, a + 5);
  }
  return nodes;
}

// One counter serves all three roles, so no two nodes of a tree share a reference.
void references_for(snapshot::SnapshotTree& tree) {
  std::size_t next = 1;
  for (auto& node : tree.nodes) {
    if (node.role == "link" || node.role == "button" || node.role == "checkbox") {
      node.ref_id = "e" + std::to_string(next++);
      node.has_ref = true;
    }
  }
}

void BM_BuildTree(benchmark::State& state) {
  auto nodes = page_tree(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(snapshot::build_tree(nodes));
  // The fit uses the real node count, which can differ from the argument.
  state.SetComplexityN(static_cast<std::int64_t>(nodes.size()));
}

void BM_RenderTree(benchmark::State& state) {
  auto tree = snapshot::build_tree(page_tree(static_cast<std::size_t>(state.range(0))));
  references_for(tree);
  snapshot::SnapshotOptions options;
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto text = snapshot::render_snapshot(tree, options);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["text_bytes"] = static_cast<double>(bytes);
  state.SetComplexityN(static_cast<std::int64_t>(tree.nodes.size()));
}

void BM_CompactTree(benchmark::State& state) {
  auto tree = snapshot::build_tree(page_tree(static_cast<std::size_t>(state.range(0))));
  references_for(tree);
  auto text = snapshot::render_snapshot(tree, {});
  for (auto _ : state) benchmark::DoNotOptimize(snapshot::compact_tree(text, false));
  state.SetComplexityN(static_cast<std::int64_t>(tree.nodes.size()));
}

// The whole pure part of a snapshot: build, render, compact.
void BM_BuildRenderCompact(benchmark::State& state) {
  auto nodes = page_tree(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto tree = snapshot::build_tree(nodes);
    // Each pass builds a fresh tree, so marking is repeated and counts in the measured time.
    references_for(tree);
    auto text = snapshot::render_snapshot(tree, {});
    benchmark::DoNotOptimize(snapshot::compact_tree(text, false));
  }
  state.SetComplexityN(static_cast<std::int64_t>(nodes.size()));
}

// Complexity() without an argument lets the library choose the best-fitting curve.
#define SNAPSHOT_SIZES Arg(10'000)->Arg(20'000)->Arg(40'000)->Arg(79'000)->Complexity()->Unit(benchmark::kMillisecond)
BENCHMARK(BM_BuildTree)->SNAPSHOT_SIZES;
BENCHMARK(BM_RenderTree)->SNAPSHOT_SIZES;
BENCHMARK(BM_CompactTree)->SNAPSHOT_SIZES;
BENCHMARK(BM_BuildRenderCompact)->SNAPSHOT_SIZES;

}  // namespace

BENCHMARK_MAIN();
