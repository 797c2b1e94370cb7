// Snapshot answers against a stored revision: options keys, reference
// changes, the line hunk, the size rule and the store's eviction.

#include "cli/src/native/actions/snapshot/delta.hpp"

#include <gtest/gtest.h>

namespace corvane::actions {
namespace {

Json refs_of(std::initializer_list<std::tuple<std::string, std::string, std::string>> entries) {
  Json refs = Json::object();
  for (const auto& [id, role, name] : entries) refs[id] = Json{{"name", name}, {"role", role}};
  return refs;
}

// A stored tree of many lines, so a small change is answered as a delta.
std::string lines(int count, const std::string& last = "") {
  std::string text;
  for (int i = 0; i < count; ++i) text += "- button \"Button number " + std::to_string(i) + "\" [ref=e" + std::to_string(i + 1) + "]\n";
  return text + last;
}

TEST(SnapshotOptionsKey, SortedCompactAndNullForAbsent) {
  EXPECT_EQ(snapshot_options_key(false, std::nullopt, true, std::nullopt, false),
            R"({"compact":false,"depth":null,"interactive":true,"selector":null,"urls":false})");
  EXPECT_EQ(snapshot_options_key(true, 3, false, std::string("#main \"x\""), true),
            R"({"compact":true,"depth":3,"interactive":false,"selector":"#main \"x\"","urls":true})");
}

TEST(RemovedRefs, ByReferenceNumberOthersLast) {
  std::set<std::string> before{"e10", "e9", "e2", "ex", "e3"};
  std::set<std::string> after{"e3"};
  EXPECT_EQ(removed_refs(before, after), (std::vector<std::string>{"@e2", "@e9", "@e10", "@ex"}));
  EXPECT_TRUE(removed_refs({}, after).empty());
}

TEST(TreeHunk, OneHunkBetweenCommonHeadAndTail) {
  struct Case {
    std::string before, after;
    std::size_t start, deleted;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"a\nb\nc", "a\nB\nc", 1, 1, {"B"}},
      {"a\nb", "a\nb\nc\nd", 2, 0, {"c", "d"}},            // appended
      {"a\nb\nc\nd", "a\nd", 1, 2, {}},                    // removed
      {"a\na\na", "a\na\na\na", 3, 0, {"a"}},              // head and tail never overlap
      {"x\n", "y\n", 0, 1, {"y"}},                         // a final line feed is an empty last line
      {"", "a", 0, 1, {"a"}},
  };
  for (const auto& c : cases) {
    Json hunk = tree_hunk(c.before, c.after);
    EXPECT_EQ(hunk["startLine"], c.start) << c.before << " -> " << c.after;
    EXPECT_EQ(hunk["deleteCount"], c.deleted) << c.before << " -> " << c.after;
    EXPECT_EQ(hunk["lines"], Json(c.lines)) << c.before << " -> " << c.after;
  }
}

TEST(SnapshotDelta, UnchangedDeltaAndFull) {
  const Json refs = refs_of({{"e1", "button", "Save"}, {"e4", "link", "Home"}, {"e5", "textbox", "Q"}});
  SnapshotRevision stored{"http://x/", "k", lines(40), 2, refs};

  Json same = snapshot_delta_response(stored, 3, stored.tree, refs, "http://x/");
  EXPECT_EQ(same, (Json{{"origin", "http://x/"},
                        {"snapshot", {{"kind", "unchanged"}, {"baseRevision", 2}, {"revision", 3}}}}));

  // e4 renamed, e5 gone, e7 new; one line appended.
  const Json now = refs_of({{"e1", "button", "Save"}, {"e4", "link", "Start"}, {"e7", "checkbox", "Agree"}});
  const std::string tree = lines(40, "- checkbox \"Agree\" [ref=e7]");
  Json delta = snapshot_delta_response(stored, 3, tree, now, "http://x/")["snapshot"];
  EXPECT_EQ(delta["kind"], "delta");
  EXPECT_EQ(delta["baseRevision"], 2);
  EXPECT_EQ(delta["revision"], 3);
  EXPECT_EQ(delta["changes"], (Json::array({
                                  {{"op", "replace"}, {"ref", "@e4"}, {"field", "name"}, {"value", "Start"}},
                                  {{"op", "remove"}, {"ref", "@e5"}},
                                  {{"op", "add"}, {"ref", "@e7"}, {"node", {{"name", "Agree"}, {"role", "checkbox"}}}},
                              })));
  EXPECT_EQ(delta["treeChange"],
            (Json{{"startLine", 40}, {"deleteCount", 1}, {"lines", {"- checkbox \"Agree\" [ref=e7]"}}}));

  // A replaced field that the new entry lacks is null.
  Json partial = Json::object();
  partial["e1"] = Json{{"role", "button"}};
  auto missing = snapshot_delta_response(stored, 3, tree, partial, "o")["snapshot"]["changes"];
  EXPECT_EQ(missing[0], (Json{{"op", "replace"}, {"ref", "@e1"}, {"field", "name"}, {"value", nullptr}}));
}

TEST(SnapshotDelta, FullWhenTheDeltaIsNotSmallerThanSevenTenths) {
  // A 9-byte text allows at most 5 bytes of delta: every delta is larger.
  SnapshotRevision stored{"o", "k", "- a\n- b\n", 1, Json::object()};
  Json answer = snapshot_delta_response(stored, 2, "- a\n- cc\n", Json::object(), "o");
  EXPECT_EQ(answer["snapshot"], full_snapshot(2, "- a\n- cc\n", Json::object()));
  EXPECT_EQ(answer["snapshot"]["kind"], "full");
  EXPECT_EQ(answer["snapshot"]["tree"], "- a\n- cc\n");
}

TEST(SnapshotRevisionStore, EvictsTheLowestRevisionOnlyForANewTab) {
  SnapshotRevisions store;
  for (std::size_t i = 0; i < kSnapshotRevisionLimit; ++i) {
    std::uint64_t revision = i == 0 || i == 3 || i == 6 ? 10 : 20 + i;
    store_revision(store, "S" + std::to_string(i), SnapshotRevision{"", "", "", revision, {}});
  }
  // A stored tab is replaced; of "S3" and "S6", both at 10, the first in the
  // store's order goes for a new tab.
  store_revision(store, "S0", SnapshotRevision{"", "", "", 11, {}});
  EXPECT_EQ(store.size(), kSnapshotRevisionLimit);
  store_revision(store, "new", SnapshotRevision{"", "", "", 1, {}});
  EXPECT_EQ(store.size(), kSnapshotRevisionLimit);
  EXPECT_TRUE(store.contains("S0"));
  EXPECT_FALSE(store.contains("S3"));
  EXPECT_TRUE(store.contains("S6"));
  EXPECT_TRUE(store.contains("new"));
}

}  // namespace
}  // namespace corvane::actions
