// The pure steps of a capture: which nodes get references and how they are
// numbered, the scope of a selector, and splicing frame texts under their
// lines at the recorded positions.

#include "cli/src/native/snapshot/capture/capture.hpp"

#include <gtest/gtest.h>

#include "cli/src/native/snapshot/render.hpp"
#include "tests/cpp/snapshot/ax_builder.hpp"

namespace corvane::snapshot {
namespace {

using testing::Ax;
using testing::ax_list;

std::vector<cdp::AXNode> form_nodes() {
  return ax_list({
      Ax("1", "RootWebArea", "Form").kids({"2", "3", "4", "5", "6", "7", "8", "9", "10"}).backend(1),
      Ax("2", "heading", "").backend(2),          // unnamed: no reference
      Ax("3", "heading", "Sign in").backend(3),
      Ax("4", "button", "Save").backend(4),
      Ax("5", "button", "Save").backend(5),
      Ax("6", "button", "").backend(6),           // a button always gets one
      Ax("7", "link", "Save").backend(7),         // another role: no nth
      Ax("8", "generic", "").backend(8),          // only when the scan lists it
      Ax("9", "generic", "").backend(9),
      Ax("10", "paragraph", "Text").backend(10),
  });
}

TEST(AssignReferences, QualifyingNodesInOrderWithNthForRepeats) {
  auto tree = build_tree(form_nodes());
  auto refs = RefMap::create();
  CursorElements cursor{{9, CursorElementInfo{"clickable", {"cursor:pointer"}, "Go", {}, {}}}};
  assign_references(tree.nodes, cursor, refs, "P", std::nullopt, false);
  std::vector<std::pair<std::string, RefEntry>> expected = {
      {"e1", {3, "heading", "Sign in", std::nullopt, std::nullopt}},
      {"e2", {4, "button", "Save", 0, std::nullopt}},
      {"e3", {5, "button", "Save", 1, std::nullopt}},
      {"e4", {6, "button", "", std::nullopt, std::nullopt}},
      {"e5", {7, "link", "Save", std::nullopt, std::nullopt}},
      {"e6", {9, "generic", "", std::nullopt, std::nullopt}},
  };
  EXPECT_EQ(refs.entries_sorted(), expected);
  EXPECT_EQ(refs.next_ref(), 7u);
  EXPECT_FALSE(tree.nodes[1].has_ref);
  EXPECT_FALSE(tree.nodes[7].has_ref);
  ASSERT_TRUE(tree.nodes[8].cursor_info);
  EXPECT_EQ(tree.nodes[8].cursor_info->kind, "clickable");
  EXPECT_EQ(tree.nodes[3].ref_id, "e2");
}

TEST(AssignReferences, DurableDocumentsKeepReferencesAndNumbersContinue) {
  auto refs = RefMap::create();
  ASSERT_TRUE(refs.observe_document("P", std::string("F"), "S", std::string("L1")));
  auto first = build_tree(form_nodes());
  assign_references(first.nodes, {}, refs, "P", std::string("F"), true);
  EXPECT_EQ(refs.get("e2")->frame_id, "F");

  // The same document again, with one new node: old nodes keep their ids.
  refs.begin_snapshot();
  auto nodes = form_nodes();
  nodes.push_back(Ax("11", "button", "New").backend(11));
  nodes[0].childIds->push_back("11");
  auto second = build_tree(nodes);
  assign_references(second.nodes, {}, refs, "P", std::string("F"), true);
  EXPECT_EQ(second.nodes[3].ref_id, "e2");
  EXPECT_EQ(second.nodes[10].ref_id, "e6");
  EXPECT_EQ(refs.next_ref(), 7u);

  // Without durable references every node is numbered anew.
  refs.begin_snapshot();
  auto third = build_tree(form_nodes());
  assign_references(third.nodes, {}, refs, "P", std::string("F"), false);
  EXPECT_EQ(third.nodes[2].ref_id, "e7");
}

TEST(AssignReferences, HiddenInputsBecomeTheirControl) {
  auto tree = build_tree(ax_list({Ax("1", "RootWebArea").kids({"2"}), Ax("2", "LabelText", "").backend(2)}));
  auto refs = RefMap::create();
  CursorElements cursor{{2, CursorElementInfo{"clickable", {}, "Agree", HiddenInputType::checkbox, "true"}}};
  assign_references(tree.nodes, cursor, refs, "P", std::nullopt, false);
  EXPECT_EQ(tree.nodes[1].role, "checkbox");
  EXPECT_EQ(tree.nodes[1].checked, "true");
  EXPECT_EQ(refs.get("e1")->name, "Agree");
}

TEST(ScopedRoots, TopmostNodesInsideTheScope) {
  auto tree = build_tree(ax_list({
      Ax("1", "RootWebArea").kids({"2", "5"}).backend(1),
      Ax("2", "main").kids({"3", "4"}).backend(2),
      Ax("3", "button", "A").backend(3),
      Ax("4", "button", "B"),  // no DOM node: never in scope
      Ax("5", "navigation").kids({"6"}).backend(5),
      Ax("6", "link", "C").backend(6),
  }));
  EXPECT_EQ(scoped_roots(tree.nodes, {2, 3, 6}), (std::vector<std::size_t>{1, 5}));
  EXPECT_TRUE(scoped_roots(tree.nodes, {99}).empty());
}

// Quotes of a `q` beside a block, as the browser lays them out: texts of no
// element in a box of none, under the ignored quote, body and root element.
TEST(ScopedRoots, NodesOfNoElementAreInTheScopeAboveThem) {
  auto tree = build_tree(ax_list({
      Ax("1", "RootWebArea").kids({"2"}).backend(1),
      Ax("2", "none").ignored().kids({"3"}).backend(2),
      Ax("3", "none").ignored().kids({"4", "8", "9"}).backend(3),
      Ax("4", "none").ignored().kids({"5"}).backend(4),
      Ax("5", "none").ignored().kids({"6"}).backend(5),
      Ax("6", "none").ignored().kids({"7"}),
      Ax("7", "StaticText", "\u201c"),
      Ax("8", "heading", "H").backend(8),
      Ax("9", "none").ignored().kids({"10"}).backend(9),
      Ax("10", "StaticText", "outside"),
  }));
  EXPECT_EQ(scoped_roots(tree.nodes, {2, 3, 4, 5, 8}), (std::vector<std::size_t>{1}));
  EXPECT_EQ(scoped_roots(tree.nodes, {5, 8}), (std::vector<std::size_t>{4, 7}));
  EXPECT_EQ(scoped_roots(tree.nodes, {9}), (std::vector<std::size_t>{8}));
  EXPECT_EQ(render_snapshot(tree.nodes, scoped_roots(tree.nodes, {2, 3, 4, 5, 8}), SnapshotOptions{}),
            "- StaticText \"\u201c\"\n- heading \"H\"\n- StaticText \"outside\"\n");
}

TEST(SpliceFrames, BlocksGoUnderTheirLinesAtTheRecordedPosition) {
  // The frame's name holds the text of another frame's marker: a search for
  // "[ref=e2]" would find the wrong line, the recorded position does not.
  auto tree = build_tree(ax_list({
      Ax("1", "RootWebArea").kids({"2", "3", "4"}),
      Ax("2", "Iframe", "[ref=e3]").kids({}),
      Ax("3", "main").kids({"5"}),
      Ax("4", "button", "After"),
      Ax("5", "Iframe", "inner"),
  }));
  std::vector<std::pair<std::size_t, std::string>> refs = {{1, "e2"}, {4, "e3"}, {3, "e4"}};
  for (const auto& [index, ref] : refs) {
    tree.nodes[index].ref_id = ref;
    tree.nodes[index].has_ref = true;
  }
  std::vector<FrameLine> lines;
  std::string text = render_snapshot(tree.nodes, tree.roots, {}, &lines);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], (FrameLine{1, text.find("- main"), 0}));
  EXPECT_EQ(lines[1].node, 4u);
  EXPECT_EQ(lines[1].depth, 1u);

  // Given out of order, each block lands under its own line, two spaces deeper.
  std::string spliced = splice_frames(text, {{lines[1], "- button \"Deep\" [ref=e9]\r\n- text"}, {lines[0], "- link \"X\""}});
  EXPECT_EQ(spliced,
            "- Iframe \"[ref=e3]\" [ref=e2]\n"
            "  - link \"X\"\n"
            "- main\n"
            "  - Iframe \"inner\" [ref=e3]\n"
            "    - button \"Deep\" [ref=e9]\n"
            "    - text\n"
            "- button \"After\" [ref=e4]\n");
  EXPECT_EQ(splice_frames(text, {}), text);
}

TEST(PlaceholderText, EmptyTextsSayNothing) {
  for (const char* text : {"", "(empty page)", "(no interactive elements)"}) EXPECT_TRUE(is_placeholder_text(text));
  EXPECT_FALSE(is_placeholder_text("- button"));
}

}  // namespace
}  // namespace corvane::snapshot
