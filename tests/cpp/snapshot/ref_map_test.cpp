// The element-reference table: syntax, numbering, durable references and
// generations.

#include <gtest/gtest.h>

#include "cli/src/native/snapshot/ref_map.hpp"

namespace corvane::snapshot {
namespace {

// Outer blanks are trimmed, including the no-break space and the ideographic space in the UTF-8
// case. What follows an optional @ or ref= must be a lower-case e and digits, kept as written, so
// "@e007" gives "e007". A lone e is accepted after a prefix but not without one.
TEST(ParseRef, Forms) {
  struct Case {
    const char* input;
    std::optional<std::string> ref;
  };
  const std::vector<Case> cases = {
      {"  @e5 ", "e5"},   {"ref=e3", "e3"},       {"e7", "e7"},         {"@e", "e"},
      {"ref=e", "e"},     {"@e007", "e007"},      {"\t@e12\n", "e12"},  {"\xc2\xa0" "e9\xe3\x80\x80", "e9"},
      {"e", std::nullopt}, {"@", std::nullopt},   {"@x1", std::nullopt}, {"e3a", std::nullopt},
      {"@E3", std::nullopt}, {"REF=e2", std::nullopt}, {"E2", std::nullopt}, {"ref=x1", std::nullopt},
      {"", std::nullopt},  {"   ", std::nullopt},  {"#e2", std::nullopt}, {"ref=", std::nullopt},
      {"@e1 2", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_ref(c.input), c.ref) << '"' << c.input << '"';
}

TEST(RefMap, GenerationsAreUniqueAndTakenOnlyByInvalidation) {
  RefMap first = RefMap::create();
  RefMap second = RefMap::create();
  // Each map takes the next number when it is created, so this holds only while nothing else takes
  // one in between.
  EXPECT_EQ(second.generation(), first.generation() + 1);
  const auto before = first.generation();

  // Begin, add and remove are the ordinary steps of a snapshot, and none of them may take a new
  // generation.
  first.begin_snapshot();
  first.add_with_frame("e1", 5, "button", "OK", std::nullopt, std::nullopt);
  first.remove("e1");
  EXPECT_EQ(first.generation(), before) << "snapshots keep the generation";

  using Op = void (RefMap::*)();
  // Both operations are run through a member pointer so that the same checks apply to each.
  for (Op op : {static_cast<Op>(&RefMap::expire_active_refs), static_cast<Op>(&RefMap::invalidate_all_documents)}) {
    const auto was = first.generation();
    (first.*op)();
    EXPECT_GT(first.generation(), was);
    // Shows that the maps share one counter. With first at 5 and second at 6, a counter per map
    // would move first to 6, the number second already has.
    EXPECT_GT(first.generation(), second.generation());
  }
  const auto was = first.generation();
  // The map holds neither references nor documents for "S" here, and the call still takes a new
  // generation.
  first.invalidate_page("S");
  EXPECT_GT(first.generation(), was);
}

TEST(RefMap, ActiveReferences) {
  RefMap map = RefMap::create();
  // next_ref only looks at the counter; take_next_ref returns the same number and moves it on, so
  // the next look gives 2.
  EXPECT_EQ(map.next_ref(), 1u);
  EXPECT_EQ(map.take_next_ref(), 1u);
  EXPECT_EQ(map.next_ref(), 2u);
  map.add_with_frame("e10", 1, "link", "a", std::nullopt, std::nullopt);
  map.add_with_frame("e2", 2, "button", "b", 1, std::string("F"));
  map.add_with_frame("x", std::nullopt, "text", "", std::nullopt, std::nullopt);
  // Reads as number 3 when sorted, which puts it between e2 and e10.
  map.add_with_frame("e+3", 3, "cell", "", std::nullopt, std::nullopt);
  map.add_with_frame("e2", 4, "button", "c", std::nullopt, std::nullopt);  // replaces

  ASSERT_TRUE(map.get("e2"));
  EXPECT_EQ(*map.get("e2"), (RefEntry{4, "button", "c", std::nullopt, std::nullopt}));
  EXPECT_FALSE(map.get("e7"));
  std::vector<std::string> order;
  for (const auto& [id, entry] : map.entries_sorted()) order.push_back(id);
  // Sorted by the number after the e, not as text, which would put e10 before e2. An id without a
  // number, such as x, goes last.
  EXPECT_EQ(order, (std::vector<std::string>{"e2", "e+3", "e10", "x"}));
  EXPECT_EQ(map.ref_ids(), (std::set<std::string>{"e10", "e2", "e+3", "x"}));

  RefMap copy = map;  // the snapshot diff keeps a copy and puts it back
  map.begin_snapshot();
  EXPECT_TRUE(map.ref_ids().empty());
  map = copy;
  EXPECT_EQ(map.ref_ids().size(), 4u);
  // Copying and assigning keep the generation, so putting a copy back does not count as an
  // invalidation.
  EXPECT_EQ(map.generation(), copy.generation());
}

// Durable references map a backend node id to a reference id and are kept per page and frame. They
// last as long as the document they were remembered for, which is recognised by its loader id and
// its serving session.
TEST(RefMap, DurableReferencesFollowTheDocument) {
  RefMap map = RefMap::create();
  // An empty frame id stands for the page's main frame.
  const std::optional<std::string> main;
  const std::optional<std::string> frame = "F";

  map.remember_durable_ref("S", main, 7, "e1");
  EXPECT_TRUE(map.documents().empty()) << "an unobserved document keeps nothing";

  EXPECT_TRUE(map.observe_document("S", main, "S", "L1"));
  EXPECT_TRUE(map.observe_document("S", frame, "SF", "LF"));
  EXPECT_TRUE(map.observe_document("T", main, "T", "LT"));
  map.remember_durable_ref("S", main, 7, "e1");
  map.remember_durable_ref("S", frame, 8, "e2");
  // The same backend id 7 as in page "S", so the lookups must keep the two pages apart.
  map.remember_durable_ref("T", main, 7, "e3");
  ASSERT_TRUE(map.durable_ref("S", main, 7));
  EXPECT_EQ(*map.durable_ref("S", main, 7), "e1");
  // 8 is known in frame "F" only; the main frame's lookup must not find it.
  EXPECT_FALSE(map.durable_ref("S", main, 8));

  // The same document observed again keeps its references.
  EXPECT_TRUE(map.observe_document("S", main, "S", "L1"));
  EXPECT_TRUE(map.durable_ref("S", main, 7));

  // A frame document whose serving session changed starts afresh; the main one stays.
  EXPECT_TRUE(map.observe_document("S", frame, "S", "LF"));
  // The loader id LF is unchanged, so the move from session SF to S alone was enough to drop the
  // reference.
  EXPECT_FALSE(map.durable_ref("S", frame, 8));
  EXPECT_TRUE(map.durable_ref("S", main, 7));
  // Put back so that the next step has a frame reference to lose.
  map.remember_durable_ref("S", frame, 8, "e2");

  // A new main document drops the page's frames too, not another tab's.
  EXPECT_TRUE(map.observe_document("S", main, "S", "L2"));
  EXPECT_FALSE(map.durable_ref("S", main, 7));
  EXPECT_FALSE(map.durable_ref("S", frame, 8));
  EXPECT_TRUE(map.durable_ref("T", main, 7));

  // Unknown loader ids: nothing durable, and the documents go.
  EXPECT_TRUE(map.observe_document("S", frame, "S", "LF"));
  // An empty loader id counts as unknown, just like the absent one below; the call returns false
  // and the frame's document is dropped.
  EXPECT_FALSE(map.observe_document("S", frame, "S", ""));
  EXPECT_FALSE(map.documents().contains({"S", frame}));
  // Losing a frame's document leaves the main document of the same page in place.
  EXPECT_TRUE(map.documents().contains({"S", main}));
  EXPECT_FALSE(map.observe_document("S", main, "S", std::nullopt));
  EXPECT_FALSE(map.documents().contains({"S", main}));
  EXPECT_TRUE(map.documents().contains({"T", main}));
}

TEST(RefMap, InvalidationsDropWhatTheyName) {
  RefMap map = RefMap::create();
  const std::optional<std::string> main;
  // Gives each of the two pages a main document and a frame document, four in all.
  for (const char* page : {"S", "T"}) {
    map.observe_document(page, main, page, "L");
    map.observe_document(page, std::string("F"), page, "L");
  }
  map.add_with_frame("e1", 1, "button", "", std::nullopt, std::nullopt);

  map.expire_active_refs();
  EXPECT_TRUE(map.ref_ids().empty());
  // Expiring ends only the active references; the documents, and with them the durable references,
  // stay.
  EXPECT_EQ(map.documents().size(), 4u);

  map.add_with_frame("e1", 1, "button", "", std::nullopt, std::nullopt);
  map.invalidate_page("S");
  EXPECT_TRUE(map.ref_ids().empty());
  // Both documents of "S" are gone, main and frame, which leaves the two of "T".
  ASSERT_EQ(map.documents().size(), 2u);
  for (const auto& [key, document] : map.documents()) EXPECT_EQ(key.first, "T");

  map.invalidate_all_documents();
  EXPECT_TRUE(map.documents().empty());
  EXPECT_EQ(map.next_ref(), 1u) << "the counter is never reset";
}

// A page's references taken from its document "L", then a commit in that
// page's main frame.
TEST(RefMap, ACommitEndsTheReferencesOfTheDocumentItReplaced) {
  struct Case {
    const char* page;
    const char* loader;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"S", "L", true},   // the document the snapshot read
      {"S", "M", false},  // a new one
      {"T", "M", true},   // another page's
  };
  // Every case starts from a new map, because a commit changes its state.
  for (const auto& c : cases) {
    RefMap map = RefMap::create();
    map.observe_document("S", std::nullopt, "S", "L");
    // A frame document is added so that the commit can be seen to drop the page's frames as well.
    map.observe_document("S", std::string("F"), "F", "K");
    map.add_with_frame("e1", 1, "button", "", std::nullopt, std::nullopt);
    const auto generation = map.generation();
    map.document_committed(c.page, c.loader);
    EXPECT_EQ(map.get("e1") != nullptr, c.kept) << c.page << ' ' << c.loader;
    // The generation changes exactly when the references are dropped, so an unrelated commit
    // leaves it alone.
    EXPECT_EQ(map.generation() == generation, c.kept) << c.page << ' ' << c.loader;
    // Either both documents survive or both go; the main frame's commit does not leave the frame's
    // document behind.
    EXPECT_EQ(map.documents().size(), c.kept ? 2u : 0u) << c.page << ' ' << c.loader;
  }
}

TEST(RefMap, ReferencesBelongToTheirPage) {
  RefMap map = RefMap::create();
  map.observe_document("S", std::nullopt, "S", "L");
  map.add_with_frame("e1", 1, "button", "", std::nullopt, std::nullopt);
  // Kept to compare with later, when the references of "S" are shown again.
  const auto taken = map.generation();

  // Puts the active references away under their page, so get finds nothing until that page is
  // shown again.
  map.set_aside();  // a new tab
  EXPECT_EQ(map.get("e1"), nullptr);
  EXPECT_NE(map.generation(), taken);
  map.show_page("T");
  EXPECT_EQ(map.get("e1"), nullptr) << "another page has none of them";
  map.add_with_frame("e2", 2, "link", "", std::nullopt, std::nullopt);
  map.observe_document("T", std::nullopt, "T", "L");

  // Switching puts the references of "T" away and brings back those of "S" in one call.
  map.show_page("S");  // the tab changed without a tab command
  ASSERT_NE(map.get("e1"), nullptr);
  EXPECT_EQ(map.get("e2"), nullptr);
  EXPECT_EQ(map.generation(), taken) << "the snapshot's generation comes back with its references";

  // "T" is not the page shown, yet the commit must reach the references put away for it: its
  // document was L and is now M.
  map.document_committed("T", "M");  // in the background
  map.show_page("T");
  EXPECT_TRUE(map.ref_ids().empty());
  map.show_page("S");
  map.set_aside();  // the tab closes
  // Comes after set_aside, so that the references of "S" are already stored under the page when it
  // is forgotten; showing the page again then finds none.
  map.forget_page("S");
  map.show_page("S");
  EXPECT_TRUE(map.ref_ids().empty());
}

}  // namespace
}  // namespace corvane::snapshot
